#include "configui/PageControls.h"

void FillComboBox(QComboBox& box, const std::vector<std::string>& entries, int selected)
{
    box.clear();
    for (const std::string& entry : entries)
        box.addItem(QString::fromStdString(entry));
    box.setCurrentIndex(selected);
    if (selected < 0 && box.isEditable())
        box.setEditText(QString());
}

std::string ComboText(const QComboBox& box)
{
    return box.currentText().toStdString();
}

/*
 * Qt-backed helpers for the pages: refilling a combo box, reading the text it shows, and reporting
 * a list refusal in a warning box titled with the Failure string.
 */
#include "configui/PageControls.h"

#include "common/ktFormat.h"
#include "configui/rules/RuleDialogCore.h"
#include "platform/ui/MessageBox.h"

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

bool ShowRefusal(QWidget* owner, const std::optional<std::string>& refusal)
{
    // With no refusal the addition went through, so nothing is shown and the caller carries on.
    if (!refusal)
        return false;
    platform::ui::ShowMessageBox(owner, *refusal, FormatResourceString(TextId::Failure),
                                 platform::ui::MessageIcon::Warning);
    return true;
}

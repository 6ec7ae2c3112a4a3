#include "configui/spam/Dia_Whitelist.h"

#include "ui_118_Dia_Whitelist.h"

// Supplies layout 118 for the whitelist variant of SpamConditionListDialog.
void Dia_Whitelist::SetUpTemplate(QDialog& window)
{
    Ui::Dialog118().setupUi(&window);
}

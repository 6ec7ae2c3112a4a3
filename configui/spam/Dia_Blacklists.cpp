/*
 * Supplies layout 117 for the blacklist variant of SpamConditionListDialog.
 */
#include "configui/spam/Dia_Blacklists.h"

#include "ui_117_Dia_Blacklists.h"

void Dia_Blacklists::SetUpTemplate(QDialog& window)
{
    Ui::Dialog117().setupUi(&window);
}

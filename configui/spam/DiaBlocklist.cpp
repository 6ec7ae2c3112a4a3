/*
 * Sets up the zone-name dialog from its layout and exchanges its single line edit (1057) with
 * m_strZone, with no trimming or check.
 */
#include "configui/spam/DiaBlocklist.h"

#include "platform/ui/Controls.h"
#include "ui_151_DiaBlocklist.h"

#include <QLineEdit>

void DiaBlocklist::CreateControls(QDialog& window)
{
    Ui::Dialog151().setupUi(&window);
}

void DiaBlocklist::DoDataExchange(platform::ui::DataExchange& exchange)
{
    exchange.Text(*platform::ui::FindControl<QLineEdit>(*Window(), 1057), m_strZone);
}

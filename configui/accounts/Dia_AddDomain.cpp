/*
 * Builds the "Add Domain" window from its generated layout and exchanges edit 1041 with m_Domain
 * both ways.
 */
#include "configui/accounts/Dia_AddDomain.h"

#include "platform/ui/Controls.h"
#include "ui_136_Dia_AddDomain.h"

#include <QLineEdit>

void Dia_AddDomain::CreateControls(QDialog& window)
{
    Ui::Dia_AddDomain().setupUi(&window);
}

void Dia_AddDomain::DoDataExchange(platform::ui::DataExchange& exchange)
{
    exchange.Text(*platform::ui::FindControl<QLineEdit>(*Window(), 1041), m_Domain);
}

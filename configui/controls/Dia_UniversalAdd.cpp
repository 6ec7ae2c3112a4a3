/*
 * Builds the dialog from template 124 and binds its line edit 1032 to m_strText.
 */
#include "configui/controls/Dia_UniversalAdd.h"

#include "platform/ui/Controls.h"
#include "ui_124_Dia_UniversalAdd.h"

#include <QLineEdit>

void Dia_UniversalAdd::CreateControls(QDialog& window)
{
    Ui::Dialog124().setupUi(&window);
}

void Dia_UniversalAdd::DoDataExchange(platform::ui::DataExchange& exchange)
{
    exchange.Text(*platform::ui::FindControl<QLineEdit>(*Window(), 1032), m_strText);
}

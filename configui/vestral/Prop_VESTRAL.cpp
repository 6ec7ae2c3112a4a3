/*
 * Builds the page from the generated Template126_VESTRAL layout and exchanges four line edits and
 * one check box with the referenced VestralPageValues. DataExchange decides the direction of each
 * exchange.
 */
#include "configui/vestral/Prop_VESTRAL.h"

#include "configui/PageControls.h"
#include "ui_Template126_VESTRAL.h"

#include <QCheckBox>
#include <QLineEdit>

Prop_VESTRAL::Prop_VESTRAL(std::string caption, VestralPageValues& values)
    : PropertyPage(std::move(caption)), m_Values(values)
{
}

void Prop_VESTRAL::CreateControls(QWidget& page)
{
    Ui::Template126_VESTRAL().setupUi(&page);
}

void Prop_VESTRAL::DoDataExchange(platform::ui::DataExchange& exchange)
{
    // Widget() must already hold the widgets that CreateControls set up.
    const QWidget& page = *Widget();
    exchange.Text(Control<QLineEdit>(page, 1032), m_Values.notification_email);
    exchange.Text(Control<QLineEdit>(page, 1033), m_Values.prefix_case_1);
    exchange.Text(Control<QLineEdit>(page, 1103), m_Values.prefix_case_2);
    exchange.Text(Control<QLineEdit>(page, 1104), m_Values.prefix_case_3);
    exchange.Check(Control<QCheckBox>(page, 1031), m_Values.enable_Export);
}

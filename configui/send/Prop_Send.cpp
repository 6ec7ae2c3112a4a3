/*
 * Builds the outgoing relay page from its layout, binds its controls to SendPageValues and keeps
 * the enable state in step with the relay and authentication boxes. CreateControls must run first,
 * because OnInitDialog, DoDataExchange and ApplyEnableRule look controls up by id on the page
 * widget, and m_Forwarding is only filled there. The enable rule runs once when the page opens and
 * again on each click of the two boxes that drive it.
 */
#include "configui/send/Prop_Send.h"

#include "config/SettingsTable.h"
#include "configui/PageControls.h"
#include "configui/send/SendPageRules.h"
#include "ui_Template149_Ausgehend.h"

#include <QCheckBox>
#include <QLineEdit>

Prop_Send::Prop_Send(std::string caption, SendPageValues& values) : PropertyPage(std::move(caption)), m_Values(values)
{
}

void Prop_Send::CreateControls(QWidget& page)
{
    Ui::Template149_Ausgehend().setupUi(&page);
    // The group is reset before buttons are added, so buttons from an earlier CreateControls are
    // not kept.
    m_Forwarding = platform::ui::RadioGroup();
    // The order of Add gives each button's index in the group: 1037 first, then 1044.
    m_Forwarding.Add(Control<QRadioButton>(page, 1037));
    m_Forwarding.Add(Control<QRadioButton>(page, 1044));
    // Only the relay box (1043) and the authentication box (1031) are inputs of the rule, so only
    // their clicks re-run it.
    for (int id : {1043, 1031})
        QObject::connect(&Control<QCheckBox>(page, id), &QCheckBox::clicked, &page, [this] { ApplyEnableRule(); });
}

void Prop_Send::OnInitDialog()
{
    PropertyPage::OnInitDialog();
    // ApplyEnableRule reads the live check states of the boxes, not m_Values, so it runs after the
    // base setup.
    ApplyEnableRule();
}

void Prop_Send::DoDataExchange(platform::ui::DataExchange& exchange)
{
    const QWidget& page = *Widget();
    exchange.Check(Control<QCheckBox>(page, 1043), m_Values.Out_SMTP_enable);
    exchange.Text(Control<QLineEdit>(page, 1009), m_Values.Out_SMTP_Server);
    // The port limits come from the settings table row, so the page accepts the same range as the
    // stored configuration.
    exchange.Number(Control<QLineEdit>(page, 1010), m_Values.Out_SMTP_Port,
                    SheetBoundsOf(&Zelmor_Configuration::Out_SMTP_Port).min,
                    SheetBoundsOf(&Zelmor_Configuration::Out_SMTP_Port).max);
    exchange.Check(Control<QCheckBox>(page, 1139), m_Values.Out_SMTP_TLS);
    exchange.Check(Control<QCheckBox>(page, 1031), m_Values.Out_SMTP_needs_Auth);
    exchange.Text(Control<QLineEdit>(page, 1053), m_Values.Out_SMTP_Username);
    exchange.Text(Control<QLineEdit>(page, 1054), m_Values.Out_SMTP_Password);
    exchange.Check(Control<QCheckBox>(page, 1034), m_Values.Out_SMTP_POP_first);
    exchange.Number(Control<QLineEdit>(page, 1012), m_Values.In_SMTP_Port,
                    SheetBoundsOf(&Zelmor_Configuration::In_SMTP_Port).min,
                    SheetBoundsOf(&Zelmor_Configuration::In_SMTP_Port).max);
    exchange.Radio(m_Forwarding, m_Values.Out_SMTP_wait_until_POP);
}

void Prop_Send::ApplyEnableRule()
{
    const QWidget& page = *Widget();
    const SendEnables enables =
        SendPageEnables(Control<QCheckBox>(page, 1043).isChecked(), Control<QCheckBox>(page, 1031).isChecked());
    // Disabling keeps a control's value, and DoDataExchange still exchanges disabled controls.
    for (int id : {1009, 1010, 1139, 1012, 1031, 1034, 1037, 1044})
        Control<QWidget>(page, id).setEnabled(enables.relay);
    // With the relay off, credentials is false as well, so 1053 and 1054 stay disabled even while
    // 1031 is checked.
    for (int id : {1053, 1054})
        Control<QWidget>(page, id).setEnabled(enables.credentials);
}

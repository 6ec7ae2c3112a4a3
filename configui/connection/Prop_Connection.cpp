/*
 * Binds the Connection page to ConnectionPageValues under ConnectionPageRules. The radio group and
 * the entry list are exchanged as a pair. The radio field only records the selected index, and the
 * list's store step passes that index and the list selection to ConnectionPageRules::Store, which
 * decides what is written. Refresh reads the radios and three checkboxes and enables controls to
 * match; it runs at init and on every click of the connected buttons.
 */
#include "configui/connection/Prop_Connection.h"

#include "config/SettingsTable.h"
#include "configui/PageControls.h"
#include "ui_Template144_Connection.h"

#include <QCheckBox>
#include <QLineEdit>

#include <memory>

// m_Rules takes its own copy of the entries; later changes to values.DialupEntries do not reach
// it.
Prop_Connection::Prop_Connection(std::string caption, ConnectionPageValues& values)
    : PropertyPage(std::move(caption)), m_Values(values), m_Rules(values.DialupEntries)
{
}

void Prop_Connection::CreateControls(QWidget& page)
{
    Ui::Template144_Connection().setupUi(&page);
    m_Mode = platform::ui::RadioGroup();
    m_Mode.Add(Control<QRadioButton>(page, 1049));
    m_Mode.Add(Control<QRadioButton>(page, 1050));
    for (int id : {1049, 1050, 1055, 1031, 1037})
        QObject::connect(&Control<QAbstractButton>(page, id), &QAbstractButton::clicked, &page, [this] { Refresh(); });
}

void Prop_Connection::OnInitDialog()
{
    PropertyPage::OnInitDialog();
    Refresh();
}

void Prop_Connection::DoDataExchange(platform::ui::DataExchange& exchange)
{
    const QWidget& page = *Widget();
    // Stays -1 until the radio field's check runs; Store ignores a negative radio and keeps
    // Use_Dialup.
    auto radio = std::make_shared<int>(-1);
    // This field's store step does nothing; Use_Dialup is written through Store in the list
    // field's store step below.
    exchange.Field(
        *m_Mode.Button(0), [this] { m_Mode.Select(m_Values.Use_Dialup); },
        [this, radio]() -> std::optional<std::string> {
            *radio = m_Mode.Selected();
            return std::nullopt;
        },
        [] {});
    auto& list = Control<QComboBox>(page, 1051);
    // Registered after the radio field, so its store step reads the index that field's check
    // recorded.
    exchange.Field(
        list, [this, &list] { FillComboBox(list, m_Rules.Entries(), m_Rules.EntryToSelect(m_Values.DU_Connection)); },
        [] { return std::optional<std::string>(); },
        [this, radio, &list] { m_Rules.Store(m_Values, *radio, list.currentIndex()); });
    exchange.Text(Control<QLineEdit>(page, 1053), m_Values.DU_Username);
    exchange.Text(Control<QLineEdit>(page, 1054), m_Values.DU_Password);
    exchange.Check(Control<QCheckBox>(page, 1052), m_Values.DU_no_disconnect_Box);
    exchange.Check(Control<QCheckBox>(page, 1055), m_Values.DU_triger_when_active);
    exchange.Number(Control<QLineEdit>(page, 1056), m_Values.DU_min_triger_when_active);
    exchange.Check(Control<QCheckBox>(page, 1057), m_Values.DU_triger_when_any_active);
    exchange.Check(Control<QCheckBox>(page, 1031), m_Values.UseHTTPProxy);
    exchange.Text(Control<QLineEdit>(page, 1032), m_Values.HTTPProxy);
    // The port limits come from the settings table row for HTTPProxyPort.
    exchange.Number(Control<QLineEdit>(page, 1033), m_Values.HTTPProxyPort,
                    SheetBoundsOf(&Zelmor_Configuration::HTTPProxyPort).min,
                    SheetBoundsOf(&Zelmor_Configuration::HTTPProxyPort).max);
    exchange.Text(Control<QLineEdit>(page, 1034), m_Values.HTTPProxyuser);
    exchange.Text(Control<QLineEdit>(page, 1035), m_Values.HTTPProxypassword);
    exchange.Check(Control<QCheckBox>(page, 1037), m_Values.UseFTPProxy);
    exchange.Text(Control<QLineEdit>(page, 1038), m_Values.FTPProxy);
    // Hidden: what it holds cannot be fixed here, so it is not checked here.
    exchange.Number(Control<QLineEdit>(page, 1039), m_Values.FTPProxyPort);
}

void Prop_Connection::Refresh()
{
    const QWidget& page = *Widget();
    const ConnectionEnables enables =
        m_Rules.Enables({m_Mode.Selected(), Control<QCheckBox>(page, 1055).isChecked(),
                         Control<QCheckBox>(page, 1031).isChecked(), Control<QCheckBox>(page, 1037).isChecked()});
    // Disabled on a machine without phone-book entries, since enables.mode is CanDial().
    for (int id : {1049, 1050})
        Control<QWidget>(page, id).setEnabled(enables.mode);
    for (int id : {1051, 1053, 1054, 1052, 1055, 1056})
        Control<QWidget>(page, id).setEnabled(enables.dialup);
    // Example: dial-up chosen and box 1055 checked enable 1057; unchecking 1055 or choosing direct
    // disables it.
    Control<QWidget>(page, 1057).setEnabled(enables.triggerAny);
    for (int id : {1032, 1033, 1034, 1035})
        Control<QWidget>(page, id).setEnabled(enables.httpProxy);
    for (int id : {1038, 1039})
        Control<QWidget>(page, id).setEnabled(enables.ftpProxy);
}

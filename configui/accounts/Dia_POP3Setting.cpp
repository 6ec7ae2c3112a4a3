/*
 * CreateControls builds the layout, groups the radio buttons by index and connects clicks and
 * edits to the handlers. OnInitDialog fills m_Form from m_Account and shows it. OnOK reads every
 * control back through DoDataExchange and writes m_Form into m_Account only when that succeeds.
 * Between those two exchanges the handlers read the live controls, since m_Form changes only
 * during an exchange.
 */
#include "configui/accounts/Dia_POP3Setting.h"

#include "config/SettingsTable.h"
#include "platform/ui/Controls.h"
#include "ui_132_Dia_POP3Setting.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

#include <memory>

using platform::ui::DataExchange;
using platform::ui::FindControl;

namespace {

constexpr int kServer = 1003;
constexpr int kActive = 1200;
constexpr int kDisplayname = 1004;
constexpr int kPort = 1005;
constexpr int kUsername = 1006;
constexpr int kPassword = 1007;
constexpr int kForwardTo = 1008;
constexpr int kTimeout = 1009;
constexpr int kReroute = 1031;
constexpr int kDays = 1032;
constexpr int kRerouteTo = 1033;
constexpr int kScheduleDelay = 1102;

// Radio buttons by index: server type, distribution, keep.
constexpr int kServerTypeButtons[] = {1079, 1076, 1077, 1078};
constexpr int kDistributionButtons[] = {1029, 1030};
constexpr int kKeepButtons[] = {1037, 1050, 1051};

// Buttons are added in array order, which makes a group's index equal to the array index.
template <std::size_t N> void AddButtons(QWidget& window, platform::ui::RadioGroup& group, const int (&ids)[N])
{
    for (const int id : ids)
        group.Add(*FindControl<QRadioButton>(window, id));
}

} // namespace

QLineEdit& Dia_POP3Setting::Edit(int id) const
{
    return *FindControl<QLineEdit>(*Window(), id);
}

void Dia_POP3Setting::CreateControls(QDialog& window)
{
    Ui::Dia_POP3Setting().setupUi(&window);
    // The groups are emptied first so that a new window's buttons never mix with those of an
    // earlier one.
    m_ServerType = {};
    m_Distribution = {};
    m_Keep = {};
    AddButtons(window, m_ServerType, kServerTypeButtons);
    AddButtons(window, m_Distribution, kDistributionButtons);
    AddButtons(window, m_Keep, kKeepButtons);
    m_ScheduleDelay = FindControl<QComboBox>(window, kScheduleDelay);

    // The window is the connection's context object, so Qt drops these connections when the window
    // is destroyed.
    for (int i = 0; i < m_ServerType.Count(); ++i)
        QObject::connect(m_ServerType.Button(i), &QRadioButton::clicked, &window, [this] { OnServerType(); });
    for (const platform::ui::RadioGroup* group : {&m_Distribution, &m_Keep})
        for (int i = 0; i < group->Count(); ++i)
            QObject::connect(group->Button(i), &QRadioButton::clicked, &window, [this] { ApplyEnableRules(); });
    QObject::connect(FindControl<QCheckBox>(window, kReroute), &QCheckBox::clicked, &window,
                     [this] { ApplyEnableRules(); });
    // textEdited fires only for the user's typing, not for setText, so filling the fields or
    // following the display name does not call the handler again.
    for (const int id : {kUsername, kServer})
        QObject::connect(FindControl<QLineEdit>(window, id), &QLineEdit::textEdited, &window,
                         [this] { OnUserOrServerEdited(); });
}

void Dia_POP3Setting::OnInitDialog()
{
    m_Form = AccountForm::FromAccount(m_Account);
    // Must run before the user can edit: the follower compares later texts against these values.
    m_Follower.Start(m_Form.Username, m_Form.Server);
    FillScheduleDelayChoices();
    UpdateData(false);
    // Runs after UpdateData(false) because it reads the selected radios and the re-route box,
    // which the exchange has just set.
    ApplyEnableRules();
}

void Dia_POP3Setting::FillScheduleDelayChoices()
{
    // Clearing first keeps a second call from duplicating the nine choices; each item carries its
    // number as data.
    m_ScheduleDelay->clear();
    for (const int delay : kScheduleDelayChoices)
        m_ScheduleDelay->addItem(QString::fromStdString(ScheduleDelayText(delay)), delay);
}

void Dia_POP3Setting::DoDataExchange(DataExchange& exchange)
{
    exchange.Radio(m_ServerType, m_Form.ServerType);
    exchange.Text(Edit(kServer), m_Form.Server);
    exchange.Check(*FindControl<QCheckBox>(*Window(), kActive), m_Form.Active);
    exchange.Text(Edit(kUsername), m_Form.Username);
    exchange.Text(Edit(kPassword), m_Form.Password);
    exchange.Number(Edit(kPort), m_Form.Port, kAccountPortBounds.min, kAccountPortBounds.max);
    exchange.Number(Edit(kTimeout), m_Form.Timeout, kAccountTimeoutBounds.min, kAccountTimeoutBounds.max);
    exchange.Text(Edit(kDisplayname), m_Form.Displayname);
    exchange.Radio(m_Distribution, m_Form.Distribution);
    exchange.Text(Edit(kForwardTo), m_Form.Forward_all_to);
    exchange.Check(*FindControl<QCheckBox>(*Window(), kReroute), m_Form.Reroute_unknown);
    exchange.Text(Edit(kRerouteTo), m_Form.Reroute_unknown_to);
    exchange.Radio(m_Keep, m_Form.Keep);
    exchange.Number(Edit(kDays), m_Form.Days, kAccountKeepDaysBounds.min, kAccountKeepDaysBounds.max);

    // The interval: the choice showing the stored number, or no choice and
    // the number in the edit field (so a value outside the nine stays);
    // whatever is typed must be a whole number of 1 or more.
    QComboBox& combo = *m_ScheduleDelay;
    // The parsed number is carried from the check closure to the store closure through this shared
    // int.
    auto read = std::make_shared<int>(0);
    exchange.Field(
        combo,
        [&combo, this] {
            // Example: Schedule_delay 10 selects index 5 ("10."); 7 is no choice, so the index is
            // -1 and the edit shows "7.".
            const int choice = ScheduleDelayChoice(m_Form.Schedule_delay);
            combo.setCurrentIndex(choice);
            if (choice < 0)
                combo.setEditText(QString::fromStdString(ScheduleDelayText(m_Form.Schedule_delay)));
        },
        [&combo, read]() -> std::optional<std::string> {
            // Reads the shown text, so a picked "10." and a typed "7" go through the same parse.
            const std::optional<int> delay = ParseScheduleDelay(combo.currentText().toStdString());
            if (!delay)
                return std::string("Please enter in which mail cycles to download: a whole number of 1 or more.");
            *read = *delay;
            return std::nullopt;
        },
        [this, read] { m_Form.Schedule_delay = *read; });
}

void Dia_POP3Setting::ApplyEnableRules()
{
    // Uses the controls' current state, not m_Form, so a click takes effect before any data
    // exchange.
    const AccountEnables enables = AccountEnablesFor(
        m_Distribution.Selected(), FindControl<QCheckBox>(*Window(), kReroute)->isChecked(), m_Keep.Selected());
    Edit(kForwardTo).setEnabled(enables.forwardTo);
    FindControl<QCheckBox>(*Window(), kReroute)->setEnabled(enables.reroute);
    Edit(kRerouteTo).setEnabled(enables.rerouteTo);
    Edit(kDays).setEnabled(enables.keepDays);
}

void Dia_POP3Setting::OnServerType()
{
    // Only the port is read: a half-typed field elsewhere must not stop the switch.
    QLineEdit& port = Edit(kPort);
    // A port that does not parse is left alone. Example: 110 with type 3 chosen becomes 993; 2110
    // stays 2110.
    if (const std::optional<int> typed = platform::ui::ParseWholeNumber(port.text().toStdString()))
        port.setText(QString::number(PortForServerType(*typed, m_ServerType.Selected())));
    ApplyEnableRules();
}

void Dia_POP3Setting::OnUserOrServerEdited()
{
    QLineEdit& displayname = Edit(kDisplayname);
    const std::optional<std::string> followed = m_Follower.OnChange(
        displayname.text().toStdString(), Edit(kUsername).text().toStdString(), Edit(kServer).text().toStdString());
    // No value means the user worded the display name otherwise, so it is kept as typed.
    if (followed)
        displayname.setText(QString::fromStdString(*followed));
}

void Dia_POP3Setting::OnOK()
{
    // On a refused field the dialog stays open and m_Account is untouched.
    if (!UpdateData(true))
        return;
    m_Form.ToAccount(m_Account);
    EndDialog(platform::ui::kIdOk);
}

/*
 * Runs the schedule page. The mode radio pair enables either the interval field or the time list
 * with its four buttons. m_Rules, built over the same page values, holds the retrieval times; each
 * add or remove changes them through m_Rules and then refills the list from m_Rules.Lines(),
 * tagging each line with its index. The interval is clamped both when it is shown and when it is
 * read, and leaving the page redisplays the clamped value.
 */
#include "configui/schedule/Prop_Schedule.h"

#include "configui/PageControls.h"
#include "configui/schedule/Dia_AddTime.h"
#include "configui/schedule/Dia_Add_Multitime.h"
#include "platform/ui/Controls.h"
#include "ui_134_Prop_Schedule.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <memory>

using platform::ui::FindControl;
using platform::ui::ListBox;

namespace {

constexpr int kSimple = 1038;
constexpr int kComplex = 1039;
constexpr int kWaittime = 1040;
constexpr int kList = 1017;
constexpr int kListButtons[] = {1018, 1019, 1020, 1021};

} // namespace

Prop_Schedule::Prop_Schedule(std::string caption, SchedulePageValues& values)
    : PropertyPage(std::move(caption)), m_Values(values), m_Rules(values)
{
}

void Prop_Schedule::CreateControls(QWidget& page)
{
    Ui::Prop_Schedule().setupUi(&page);
    // The group is emptied before the buttons are added; their add order decides which
    // Schedule_Mode value each one stands for.
    m_Mode = {};
    m_Mode.Add(*FindControl<QRadioButton>(page, kSimple));
    m_Mode.Add(*FindControl<QRadioButton>(page, kComplex));

    // Clicking a mode button updates the enabled controls at once, without waiting for a data
    // exchange.
    for (int i = 0; i < m_Mode.Count(); ++i)
        QObject::connect(m_Mode.Button(i), &QRadioButton::clicked, &page, [this] { ApplyEnableRule(); });
    const std::pair<int, void (Prop_Schedule::*)()> buttons[] = {
        {1018, &Prop_Schedule::OnAdd},
        {1019, &Prop_Schedule::OnAddMultiple},
        {1020, &Prop_Schedule::OnRemove},
        {1021, &Prop_Schedule::OnRemoveAll},
    };
    for (const auto& button : buttons) {
        // The member pointer is copied out so the lambda captures it by value.
        const auto handler = button.second;
        QObject::connect(FindControl<QPushButton>(page, button.first), &QPushButton::clicked, &page,
                         [this, handler] { (this->*handler)(); });
    }
    // The double-clicked line is the selected one by then.
    QObject::connect(FindControl<QListWidget>(page, kList), &QListWidget::itemDoubleClicked, &page,
                     [this] { OnRemove(); });
}

void Prop_Schedule::OnInitDialog()
{
    FillList();
    UpdateData(false);
    ApplyEnableRule();
}

void Prop_Schedule::DoDataExchange(platform::ui::DataExchange& exchange)
{
    // The interval is kept within its range both ways, without a message.
    QLineEdit& edit = *FindControl<QLineEdit>(*Widget(), kWaittime);
    // Shared so the number parsed in the check step reaches the store step, a separate lambda that
    // runs after it.
    auto read = std::make_shared<int>(0);
    exchange.Field(
        edit,
        [this, &edit] {
            // Clamping before showing changes the stored value itself when it lies outside the
            // range, not only the text.
            m_Values.Schedule_Waittime = ClampWaittime(m_Values.Schedule_Waittime);
            edit.setText(QString::number(m_Values.Schedule_Waittime));
        },
        [&edit, read]() -> std::optional<std::string> {
            // Text that is not a whole number is refused with a message; a whole number out of
            // range is clamped without a message.
            const std::optional<int> minutes = platform::ui::ParseWholeNumber(edit.text().toStdString());
            if (!minutes)
                return std::string("Please enter a whole number.");
            *read = ClampWaittime(*minutes);
            return std::nullopt;
        },
        [this, read] { m_Values.Schedule_Waittime = *read; });
    exchange.Radio(m_Mode, m_Values.Schedule_Mode);
}

bool Prop_Schedule::OnKillActive()
{
    // A refused field keeps the user on the page.
    if (!UpdateData(true))
        return false;
    UpdateData(false); // show the interval as clamped
    return true;
}

void Prop_Schedule::ApplyEnableRule()
{
    // The checked mode button decides, through ScheduleEnablesFor, whether the interval field or
    // the list and its buttons are usable.
    const ScheduleEnables enables = ScheduleEnablesFor(m_Mode.Selected());
    FindControl<QLineEdit>(*Widget(), kWaittime)->setEnabled(enables.interval);
    FindControl<QListWidget>(*Widget(), kList)->setEnabled(enables.list);
    for (const int id : kListButtons)
        FindControl<QPushButton>(*Widget(), id)->setEnabled(enables.list);
}

ListBox Prop_Schedule::List() const
{
    // Built on each call over the page's list widget; it is unsorted, so row order follows
    // m_Rules.Lines().
    return {*FindControl<QListWidget>(*Widget(), kList), ListBox::Order::Unsorted};
}

void Prop_Schedule::FillList()
{
    const std::vector<std::string> lines = m_Rules.Lines();
    ListBox list = List();
    list.ResetContent();
    for (std::size_t i = 0; i < lines.size(); ++i)
        list.SetItemData(list.AddString(lines[i]), static_cast<std::int64_t>(i));
}

void Prop_Schedule::OnAdd()
{
    Dia_AddTime dialog(Widget());
    if (dialog.DoModal() == platform::ui::kIdOk)
        ShowRefusal(Widget(), m_Rules.AddTimes(dialog.Days(), ToTimeOfDay(dialog.m_Time)));
    FillList();
}

void Prop_Schedule::OnAddMultiple()
{
    Dia_Add_Multitime dialog(Widget());
    if (dialog.DoModal() == platform::ui::kIdOk)
        ShowRefusal(Widget(), m_Rules.AddSeries(dialog.Days(), ToTimeOfDay(dialog.m_Start), ToTimeOfDay(dialog.m_End),
                                                dialog.m_Step));
    FillList();
}

void Prop_Schedule::OnRemove()
{
    const ListBox list = List();
    const int line = list.GetCurSel();
    // The item data, not the row, names the entry to remove; when Remove fails, the list is left
    // as it is.
    if (line < 0 || !m_Rules.Remove(static_cast<int>(list.GetItemData(line))))
        return;
    FillList();
}

void Prop_Schedule::OnRemoveAll()
{
    // Every entry is cleared without asking for confirmation.
    m_Rules.RemoveAll();
    FillList();
}

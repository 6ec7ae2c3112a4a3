/*
 * Binds the add-time dialog's seven day boxes and its time edit to m_Days and m_Time, and converts
 * them into the page's weekday set and time of day.
 */
#include "configui/schedule/Dia_AddTime.h"

#include "configui/controls/CMaskEdit.h"
#include "platform/ui/Controls.h"
#include "ui_135_Dia_AddTime.h"

#include <QCheckBox>

using platform::ui::DataExchange;
using platform::ui::FindControl;

namespace {

constexpr int kMondayBox = 1029;
constexpr int kTime = 1042;

} // namespace

void Dia_AddTime::ExchangeDays(DataExchange& exchange, QWidget& window, std::array<int, 7>& days)
{
    for (std::size_t day = 0; day < days.size(); ++day)
        exchange.Check(*FindControl<QCheckBox>(window, kMondayBox + static_cast<int>(day)), days[day]);
}

WeekdaySet Dia_AddTime::ToWeekdays(const std::array<int, 7>& days)
{
    WeekdaySet set{};
    for (std::size_t day = 0; day < days.size(); ++day)
        set[day] = days[day] != 0;
    return set;
}

TimeOfDay ToTimeOfDay(const QTime& time)
{
    // Only the hour and minute are kept; the seconds are dropped.
    return TimeOfDay{time.hour(), time.minute()};
}

void Dia_AddTime::CreateControls(QDialog& window)
{
    Ui::Dia_AddTime().setupUi(&window);
}

void Dia_AddTime::DoDataExchange(DataExchange& exchange)
{
    ExchangeDays(exchange, *Window(), m_Days);
    DDX_Time(exchange, *FindControl<CTimeEdit>(*Window(), kTime), m_Time);
}

/*
 * Binds the series dialog's day boxes, step, start and end to its members. The day handling is
 * shared with the add-time dialog, so both read the same box ids and build their weekday sets the
 * same way.
 */
#include "configui/schedule/Dia_Add_Multitime.h"

#include "configui/controls/CMaskEdit.h"
#include "configui/schedule/Dia_AddTime.h"
#include "platform/ui/Controls.h"
#include "ui_137_Dia_Add_Multitime.h"

#include <limits>

using platform::ui::DataExchange;
using platform::ui::FindControl;

namespace {

constexpr int kStart = 1043;
constexpr int kEnd = 1044;
constexpr int kStep = 1045;
constexpr int kMinStep = 1;

} // namespace

WeekdaySet Dia_Add_Multitime::Days() const
{
    return Dia_AddTime::ToWeekdays(m_Days);
}

void Dia_Add_Multitime::CreateControls(QDialog& window)
{
    Ui::Dia_Add_Multitime().setupUi(&window);
}

void Dia_Add_Multitime::DoDataExchange(DataExchange& exchange)
{
    Dia_AddTime::ExchangeDays(exchange, *Window(), m_Days);
    // The step accepts 1 up to the int maximum, so the exchange refuses 0 and negative values.
    exchange.Number(*FindControl<QLineEdit>(*Window(), kStep), m_Step, kMinStep, std::numeric_limits<int>::max());
    DDX_Time(exchange, *FindControl<CTimeEdit>(*Window(), kStart), m_Start);
    DDX_Time(exchange, *FindControl<CTimeEdit>(*Window(), kEnd), m_End);
}

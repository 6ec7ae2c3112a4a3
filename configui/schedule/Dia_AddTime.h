#pragma once
// The dialog "Add Scheduled Retrieval Time" (template 135): one time of day
// for several weekdays, typed into a masked time edit (CTimeEdit). OK refuses
// a time that is empty or no valid time (the mask lets hours up to 49
// through). The page adds one entry per checked day (SchedulePageRules.h).
//
// Threads: the GUI thread only.

#include "configui/schedule/SchedulePageRules.h"
#include "platform/ui/Dialog.h"

#include <QTime>

class Dia_AddTime : public platform::ui::Dialog {
public:
    explicit Dia_AddTime(QWidget* parent = nullptr) : Dialog(parent) {}

    std::array<int, 7> m_Days{}; // check boxes by weekday, Monday first
    QTime m_Time;                // null until OK

    WeekdaySet Days() const { return ToWeekdays(m_Days); }

    // Shared with the series dialog: the seven day check boxes (1029 Monday to
    // 1035 Sunday) bound to `days`, and the checked ones as a set.
    static void ExchangeDays(platform::ui::DataExchange& exchange, QWidget& window, std::array<int, 7>& days);
    static WeekdaySet ToWeekdays(const std::array<int, 7>& days);

protected:
    void CreateControls(QDialog& window) override;
    void DoDataExchange(platform::ui::DataExchange& exchange) override;
};

// A valid time as the page's time of day.
TimeOfDay ToTimeOfDay(const QTime& time);

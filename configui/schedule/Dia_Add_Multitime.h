#pragma once
// The dialog "Add Scheduled Retrieval Time" (template 137) for a series:
// every so many minutes between two times of day, for several weekdays. OK
// refuses a start or end that is empty or no valid time, and a step that is
// no whole number of 1 or more (a step of 0 would never reach the end). The
// page adds the series (SchedulePageRules::AddSeries).
//
// Threads: the GUI thread only.

#include "configui/schedule/SchedulePageRules.h"
#include "platform/ui/Dialog.h"

#include <QTime>

class Dia_Add_Multitime : public platform::ui::Dialog {
public:
    explicit Dia_Add_Multitime(QWidget* parent = nullptr) : Dialog(parent) {}

    std::array<int, 7> m_Days{}; // check boxes by weekday, Monday first
    int m_Step = 0;              // minutes
    QTime m_Start;               // null until OK
    QTime m_End;

    WeekdaySet Days() const;

protected:
    void CreateControls(QDialog& window) override;
    void DoDataExchange(platform::ui::DataExchange& exchange) override;
};

#pragma once
// The page "Schedule" (template 134): simple scheduling (a cycle every n
// minutes, 0 to 10000, clamped without a message) or complex scheduling (the
// weekly list of weekday and time entries). It edits the sheet's
// SchedulePageValues (which must outlive it) through SchedulePageRules; times
// are added in Dia_AddTime and Dia_Add_Multitime.
//
// Controls: the mode radios (simple, complex), the minutes edit, the list
// (kept sorted; a double click removes the entry clicked) and the buttons
// Add, Add Multiple, Remove and Remove all. In simple mode the list and its
// buttons are disabled, in complex mode the minutes edit. Removals ask no
// question; Remove without a selected line does nothing.
//
// Threads: the GUI thread only.

#include "configui/schedule/SchedulePageRules.h"
#include "platform/ui/ListBox.h"
#include "platform/ui/PropertySheet.h"
#include "platform/ui/RadioGroup.h"

class Prop_Schedule : public platform::ui::PropertyPage {
public:
    Prop_Schedule(std::string caption, SchedulePageValues& values);

protected:
    void CreateControls(QWidget& page) override;
    void OnInitDialog() override;
    void DoDataExchange(platform::ui::DataExchange& exchange) override;
    bool OnKillActive() override;

private:
    void FillList();
    // The list box while the page has controls.
    platform::ui::ListBox List() const;
    void ApplyEnableRule();
    void OnAdd();
    void OnAddMultiple();
    void OnRemove();
    void OnRemoveAll();

    SchedulePageValues& m_Values;
    SchedulePageRules m_Rules;
    platform::ui::RadioGroup m_Mode;
};

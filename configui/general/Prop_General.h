#pragma once
// The "General" page (layout Template146_General): the postmaster address
// and the log file, one file of limited size or daily files. The size is
// accepted from kMinLogfileKilobytes to kMaxLogfileKilobytes in both modes;
// the address is not checked here (the sheet's owner warns after OK).
//
// Threads: the GUI thread only.

#include "config/SettingsTable.h"
#include "configui/SheetValues.h"
#include "platform/ui/PropertySheet.h"
#include "platform/ui/RadioGroup.h"

// The log file size's range (its row in the settings table).
inline constexpr int kMinLogfileKilobytes = SheetBoundsOf(&Zelmor_Configuration::Max_Logfile_Length).min;
inline constexpr int kMaxLogfileKilobytes = SheetBoundsOf(&Zelmor_Configuration::Max_Logfile_Length).max;

class Prop_General : public platform::ui::PropertyPage {
public:
    // `values` must outlive the page.
    Prop_General(std::string caption, GeneralPageValues& values);

protected:
    void CreateControls(QWidget& page) override;
    void DoDataExchange(platform::ui::DataExchange& exchange) override;

private:
    GeneralPageValues& m_Values;
    platform::ui::RadioGroup m_LogMode;
};

#pragma once
// The "Antivirus" page (layout Template147_Antivirus): the scanner mode (off,
// a hidden former external scanner, the integrated engine), how often the
// signatures are updated, what happens to infected mail and the virus
// operator's address. The update choices follow AntivirusUpdateChoiceEnabled
// when the page opens and after each click on a mode.
//
// Threads: the GUI thread only.

#include "configui/SheetValues.h"
#include "platform/ui/PropertySheet.h"
#include "platform/ui/RadioGroup.h"

class Prop_Antivirus : public platform::ui::PropertyPage {
public:
    // `values` must outlive the page.
    Prop_Antivirus(std::string caption, AntivirusPageValues& values);

protected:
    void CreateControls(QWidget& page) override;
    void OnInitDialog() override;
    void DoDataExchange(platform::ui::DataExchange& exchange) override;

private:
    void ApplyEnableRule();

    AntivirusPageValues& m_Values;
    platform::ui::RadioGroup m_Mode;
    platform::ui::RadioGroup m_Update;
    platform::ui::RadioGroup m_Action;
};

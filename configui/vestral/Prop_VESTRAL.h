#pragma once
// The "VESTRAL" page (layout Template126_VESTRAL) of the customer feature:
// the address for the rules-file load warnings, the three recipient
// prefixes and the export of incoming mail. No reactions of its own.
//
// Threads: the GUI thread only.

#include "configui/SheetValues.h"
#include "platform/ui/PropertySheet.h"

class Prop_VESTRAL : public platform::ui::PropertyPage {
public:
    // `values` must outlive the page.
    Prop_VESTRAL(std::string caption, VestralPageValues& values);

protected:
    void CreateControls(QWidget& page) override;
    void DoDataExchange(platform::ui::DataExchange& exchange) override;

private:
    VestralPageValues& m_Values;
};

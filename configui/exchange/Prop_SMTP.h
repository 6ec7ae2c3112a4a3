#pragma once
// The "Exchange" page (layout Template133_Exchange): the company's SMTP
// server, its port and time-out (kMinSmtpTimeout to kMaxSmtpTimeout
// seconds), and the three reactions to its refusals, chosen in combo boxes
// whose texts map to the stored values by ExchangePageRules.
//
// Threads: the GUI thread only.

#include "configui/SheetValues.h"
#include "configui/exchange/ExchangePageRules.h"
#include "platform/ui/PropertySheet.h"

class QComboBox;

class Prop_SMTP : public platform::ui::PropertyPage {
public:
    // `values` must outlive the page.
    Prop_SMTP(std::string caption, SMTPPageValues& values);

protected:
    void CreateControls(QWidget& page) override;
    void DoDataExchange(platform::ui::DataExchange& exchange) override;

private:
    // Binds a reaction box to its value.
    void Reaction(platform::ui::DataExchange& exchange, QComboBox& box, ExchangeReactionRow row, int& value);

    SMTPPageValues& m_Values;
};

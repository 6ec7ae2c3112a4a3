#pragma once
// The outgoing relay page "Ausgehend" (layout Template149_Ausgehend): the
// provider's SMTP server with its port, whether it speaks TLS from the
// first byte (Out_SMTP_TLS) and its login, POP-before-SMTP, the
// relay's own SMTP port and when mail is passed on. The sheet builds and
// fills it but never shows it, so its values pass through unchanged. Enable
// rule: SendPageEnables, when the page opens and after a click on the relay
// or the authentication box. The password is shown masked.
//
// Threads: the GUI thread only.

#include "configui/SheetValues.h"
#include "platform/ui/PropertySheet.h"
#include "platform/ui/RadioGroup.h"

class Prop_Send : public platform::ui::PropertyPage {
public:
    // `values` must outlive the page.
    Prop_Send(std::string caption, SendPageValues& values);

protected:
    void CreateControls(QWidget& page) override;
    void OnInitDialog() override;
    void DoDataExchange(platform::ui::DataExchange& exchange) override;

private:
    void ApplyEnableRule();

    SendPageValues& m_Values;
    platform::ui::RadioGroup m_Forwarding;
};

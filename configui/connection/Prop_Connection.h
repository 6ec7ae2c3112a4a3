#pragma once
// The "Connection" page (layout Template144_Connection): direct or dial-up
// connection with its phone-book entry, user name and password, the
// retrieval triggers while a dial-up connection is up, and the HTTP proxy
// (the FTP proxy's controls are hidden; its values pass through). Which
// choices it can show and which controls are enabled: ConnectionPageRules.
// Every click on a radio button or a proxy or trigger box applies the rules
// again. Passwords are shown masked.
//
// Threads: the GUI thread only.

#include "configui/SheetValues.h"
#include "configui/connection/ConnectionPageRules.h"
#include "platform/ui/PropertySheet.h"
#include "platform/ui/RadioGroup.h"

class Prop_Connection : public platform::ui::PropertyPage {
public:
    // `values` must outlive the page.
    Prop_Connection(std::string caption, ConnectionPageValues& values);

protected:
    void CreateControls(QWidget& page) override;
    void OnInitDialog() override;
    void DoDataExchange(platform::ui::DataExchange& exchange) override;

private:
    // Enables the controls the rules allow for what the page shows.
    void Refresh();

    ConnectionPageValues& m_Values;
    ConnectionPageRules m_Rules;
    platform::ui::RadioGroup m_Mode;
};

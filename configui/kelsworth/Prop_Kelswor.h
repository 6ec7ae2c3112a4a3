#pragma once
// The "Kels.Wor" page (layout Template155_KelsWor) of the customer feature:
// one check box, delivery only to users with a mailbox.
//
// Threads: the GUI thread only.

#include "configui/SheetValues.h"
#include "platform/ui/PropertySheet.h"

class Prop_Kelswor : public platform::ui::PropertyPage {
public:
    // `values` must outlive the page.
    Prop_Kelswor(std::string caption, KelsworPageValues& values);

protected:
    void CreateControls(QWidget& page) override;
    void DoDataExchange(platform::ui::DataExchange& exchange) override;

private:
    KelsworPageValues& m_Values;
};

#pragma once
// The "Advanced" page (layout Template152_Advanced): the recipient address
// filters, the event log, read receipt and sensitivity removal, the domain
// replacement list (added through Dia_AddDomainExchange, removed without a
// question), the local source addresses and the 38 header field boxes. The
// rules, the header box table among them, are in AdvancedPageRules.
//
// The replacement list box is sorted; each line carries its entry's position
// in the page's list as item data. The address boxes take the text shown,
// chosen or typed.
//
// Threads: the GUI thread only.

#include "configui/SheetValues.h"
#include "platform/ui/PropertySheet.h"

#include <memory>

namespace platform::ui {
class ListBox;
}

class Prop_Advanced : public platform::ui::PropertyPage {
public:
    // `values` must outlive the page.
    Prop_Advanced(std::string caption, AdvancedPageValues& values);
    ~Prop_Advanced() override;

protected:
    void CreateControls(QWidget& page) override;
    void DoDataExchange(platform::ui::DataExchange& exchange) override;

private:
    void FillReplacements();
    void OnAdd();
    void OnRemove();
    void ApplyFilterRule();

    AdvancedPageValues& m_Values;
    std::unique_ptr<platform::ui::ListBox> m_Replacements;
};

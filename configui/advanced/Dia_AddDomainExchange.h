#pragma once
// The dialog "Automatic domain name replacement" (layout
// Template121_AddDomainExchange): the old and the new domain of one
// replacement, as typed. OK refuses an old domain that is empty once cleaned
// (AdvancedPageRules::MakeReplacement) with a message and keeps the dialog
// open; the texts are cleaned by whoever builds the replacement.
//
// Threads: the GUI thread only.

#include "platform/ui/Dialog.h"

#include <string>

class Dia_AddDomainExchange : public platform::ui::Dialog {
public:
    using platform::ui::Dialog::Dialog;

    std::string m_OldDomain;
    std::string m_NewDomain;

protected:
    void CreateControls(QDialog& window) override;
    void DoDataExchange(platform::ui::DataExchange& exchange) override;
};

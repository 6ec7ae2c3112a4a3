#pragma once
// The dialog "Add Domain" (template 136): one edit, "Domainname:", bound to
// m_Domain. What the page makes of the text is in AccountsPageRules.h.
//
// Threads: the GUI thread only.

#include "platform/ui/Dialog.h"

#include <string>

class Dia_AddDomain : public platform::ui::Dialog {
public:
    explicit Dia_AddDomain(QWidget* parent = nullptr) : Dialog(parent) {}

    std::string m_Domain;

protected:
    void CreateControls(QDialog& window) override;
    void DoDataExchange(platform::ui::DataExchange& exchange) override;
};

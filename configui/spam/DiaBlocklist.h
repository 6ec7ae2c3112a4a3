#pragma once
// The dialog that asks for one DNS blacklist zone name (template 151,
// "Blocking/Spam List Properties"). OK takes the name as typed, an empty one
// too.
//
// Threads: the GUI thread only.

#include "platform/ui/Dialog.h"

#include <string>

class DiaBlocklist : public platform::ui::Dialog {
public:
    explicit DiaBlocklist(QWidget* parent = nullptr) : Dialog(parent) {}

    std::string m_strZone;

protected:
    void CreateControls(QDialog& window) override;
    void DoDataExchange(platform::ui::DataExchange& exchange) override;
};

#pragma once
// The dialog "Administration password" of the set-up mode: the password
// twice (hidden); OK stores its hash (AdminPassword.h) and says so. Two
// different entries, or a password the store refuses (too short, too long,
// the store failing), are shown and keep the dialog open with nothing stored.
//
// Threads: the GUI thread only.

#include "platform/ui/Dialog.h"

class Dia_AdminPassword : public platform::ui::Dialog {
public:
    explicit Dia_AdminPassword(QWidget* parent = nullptr) : Dialog(parent) {}

protected:
    void CreateControls(QDialog& window) override;
    void OnOK() override;
};

#pragma once
// The spam condition list "Always accept as NON-Spam" (template 118); see
// SpamConditionListDialog.h.
//
// Threads: the GUI thread only.

#include "configui/spam/SpamConditionListDialog.h"

class Dia_Whitelist : public SpamConditionListDialog {
public:
    explicit Dia_Whitelist(QWidget* parent = nullptr) : SpamConditionListDialog(false, parent) {}

protected:
    void SetUpTemplate(QDialog& window) override;
};

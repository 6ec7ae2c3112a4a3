#pragma once
// The spam condition list "Tag always as SPAM" (template 117); see
// SpamConditionListDialog.h.
//
// Threads: the GUI thread only.

#include "configui/spam/SpamConditionListDialog.h"

class Dia_Blacklists : public SpamConditionListDialog {
public:
    explicit Dia_Blacklists(QWidget* parent = nullptr) : SpamConditionListDialog(true, parent) {}

protected:
    void SetUpTemplate(QDialog& window) override;
};

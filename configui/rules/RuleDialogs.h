#pragma once
// The rule editor of the configuration user interface: DisRule::Edit shows
// the rule dialog (Dia_Rule) and DisRuleIF::Edit the condition dialog
// (Dia_RuleIF), each modal and without a parent window.
//
// ScopedRuleDialogs installs these dialogs as the rule editor while it lives
// and then puts back the editor installed before it (the Rules page holds
// one, so the dialogs are there whenever the configuration sheet is).
//
// Threads: the GUI thread, which owns the settings.

#include "config/RuleEditor.h"

class RuleDialogs final : public RuleEditor {
public:
    bool EditRule(DisRule& working) override;
    bool EditCondition(DisRuleIF& working) override;
};

class ScopedRuleDialogs {
public:
    ScopedRuleDialogs();
    ~ScopedRuleDialogs();
    ScopedRuleDialogs(const ScopedRuleDialogs&) = delete;
    ScopedRuleDialogs& operator=(const ScopedRuleDialogs&) = delete;

private:
    RuleDialogs m_Dialogs;
    RuleEditor* m_Previous;
};

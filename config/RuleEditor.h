#pragma once
// The dialogs through which an administrator changes one rule or one
// condition. The configuration user interface implements this interface and
// installs it; the configuration model itself never shows a window.

class DisRule;
class DisRuleIF;

class RuleEditor {
public:
    virtual ~RuleEditor() = default;
    // Shows the rule dialog on `working` (a copy of the rule with copies of
    // its conditions) and returns true when the user confirmed.
    virtual bool EditRule(DisRule& working) = 0;
    // Shows the condition dialog on `working` and returns true when the user confirmed.
    virtual bool EditCondition(DisRuleIF& working) = 0;
};

// Installs the editor used by DisRule::Edit and DisRuleIF::Edit (null: none).
// The editor is not owned and must outlive its installation. Call on the
// thread that owns the settings.
void SetRuleEditor(RuleEditor* editor);
RuleEditor* GetRuleEditor();

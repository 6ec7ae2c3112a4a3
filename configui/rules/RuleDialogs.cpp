/*
 * Edits a rule or a condition on a copy inside a modal dialog and writes the copy back only on OK.
 * While a ScopedRuleDialogs lives, these editors are installed, and when it is destroyed, the
 * editor that was installed before is restored.
 */
#include "configui/rules/RuleDialogs.h"

#include "configui/rules/Dia_Rule.h"
#include "configui/rules/Dia_RuleIF.h"

bool RuleDialogs::EditRule(DisRule& working)
{
    Dia_Rule dialog;
    dialog.m_Rule = working; // the caller's working copy owns its conditions already
    if (dialog.DoModal() != platform::ui::kIdOk)
        return false;
    working = dialog.m_Rule;
    return true;
}

bool RuleDialogs::EditCondition(DisRuleIF& working)
{
    Dia_RuleIF dialog;
    dialog.m_Condition = working;
    if (dialog.DoModal() != platform::ui::kIdOk)
        return false;
    working = dialog.m_Condition;
    return true;
}

ScopedRuleDialogs::ScopedRuleDialogs() : m_Previous(GetRuleEditor())
{
    SetRuleEditor(&m_Dialogs);
}

ScopedRuleDialogs::~ScopedRuleDialogs()
{
    SetRuleEditor(m_Previous);
}

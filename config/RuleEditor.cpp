/*
 * Keeps the installed editor in one unowned pointer, null until set.
 */
#include "config/RuleEditor.h"

namespace {

RuleEditor* g_pRuleEditor = nullptr;

} // namespace

void SetRuleEditor(RuleEditor* editor)
{
    g_pRuleEditor = editor;
}

RuleEditor* GetRuleEditor()
{
    return g_pRuleEditor;
}

#pragma once
// The condition dialog (template 112, "Condition"): whether the condition
// must be met or not met, its phrase, its kind and the size limit of the
// mail-text kind. DisRuleIF::Edit runs it on a copy of the condition; after
// OK the caller takes m_Condition. The size must be a whole number from 0
// up; an empty phrase is accepted. A kind or sense outside the buttons opens
// with no button set and keeps its stored value when OK is pressed so.
//
// Threads: the GUI thread only.

#include "config/DisRule.h"
#include "configui/rules/RuleDialogCore.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/RadioGroup.h"

class Dia_RuleIF : public platform::ui::Dialog {
public:
    explicit Dia_RuleIF(QWidget* parent = nullptr) : Dialog(parent) {}

    DisRuleIF m_Condition;

protected:
    void CreateControls(QDialog& window) override;
    void OnInitDialog() override;
    void DoDataExchange(platform::ui::DataExchange& exchange) override;
    void OnOK() override;

private:
    ConditionDialogValues m_Values;
    platform::ui::RadioGroup m_Sense;
    platform::ui::RadioGroup m_Kind;
};

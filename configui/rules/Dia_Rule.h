#pragma once
// The rule dialog (template 111, "Rule"): the rule's name, its conditions
// (listed alphabetically by their line texts, kept in the order added), how
// they combine, the action with its address and the stop flag. DisRule::Edit
// runs it on a copy of the rule with copies of its conditions, so conditions
// added, edited or removed here change nothing until OK; after OK the caller
// takes m_Rule.
//
// OK checks the name, the conditions and the address (RuleDialogCore.h); a
// failed check shows its message (caption "Failure") and keeps the dialog
// open with nothing stored.
//
// Threads: the GUI thread only.

#include "config/DisRule.h"
#include "configui/rules/RuleDialogCore.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/ListBox.h"
#include "platform/ui/RadioGroup.h"

#include <memory>

class Dia_Rule : public platform::ui::Dialog {
public:
    explicit Dia_Rule(QWidget* parent = nullptr) : Dialog(parent) {}

    DisRule m_Rule;

    // Refills the condition list from m_Rule.
    void RefreshConditions();

protected:
    void CreateControls(QDialog& window) override;
    void OnInitDialog() override;
    void DoDataExchange(platform::ui::DataExchange& exchange) override;
    void OnOK() override;

private:
    // Position in m_Rule's conditions of the selected line; -1 without one.
    int SelectedCondition() const;
    void OnAddCondition();
    void OnEditCondition();
    void OnRemoveCondition();

    RuleDialogValues m_Values;
    platform::ui::RadioGroup m_Action;
    platform::ui::RadioGroup m_Combination;
    std::unique_ptr<platform::ui::ListBox> m_Conditions;
};

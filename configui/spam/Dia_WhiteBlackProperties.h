#pragma once
// The condition dialog of the spam condition lists (template 119,
// "Condition"): kind, phrase and the size limit of one condition, edited in
// place on OK; the heading says whether the list tags mail as spam
// (blacklist) or as not spam (whitelist). There is no IS / IS NOT choice:
// Invert keeps its value. The size-limit box is enabled only for the
// mail-text kind and the size field only when the box is checked too. The
// size must be a whole number from 0 up; Cancel changes nothing.
//
// Threads: the GUI thread only.

#include "config/DisRule.h"
#include "configui/rules/RuleDialogCore.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/RadioGroup.h"

class Dia_WhiteBlackProperties : public platform::ui::Dialog {
public:
    explicit Dia_WhiteBlackProperties(QWidget* parent = nullptr) : Dialog(parent) {}

    DisRuleIF* m_pCondition = nullptr; // the condition edited; set before DoModal, not owned
    bool m_bBlacklist = false;

    // Enables the size-limit controls for the kind and box shown.
    void UpdateEnabling();

protected:
    void CreateControls(QDialog& window) override;
    void OnInitDialog() override;
    void DoDataExchange(platform::ui::DataExchange& exchange) override;
    void OnOK() override;

private:
    ConditionDialogValues m_Values;
    platform::ui::RadioGroup m_Kind;
};

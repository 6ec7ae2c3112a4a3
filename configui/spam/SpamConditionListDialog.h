#pragma once
// The editor of a list of spam conditions (DisRuleIF records) that tag a
// mail always as spam (Dia_Blacklists, template 117) or always accept it
// (Dia_Whitelist, template 118). The conditions are listed sorted by the
// line texts of the rule dialog; Add appends a new condition (subject, empty
// phrase) confirmed in Dia_WhiteBlackProperties, Change edits the selected
// one there, Remove takes it out. Buttons that need a selection do nothing
// without one. The caller fills m_Conditions before and reads it after.
// No page of the sheet opens these dialogs; they are available as such.
//
// Threads: the GUI thread only.

#include "config/DisRule.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/ListBox.h"

#include <memory>
#include <vector>

class SpamConditionListDialog : public platform::ui::Dialog {
public:
    std::vector<DisRuleIF> m_Conditions;

    // Refills the list box from m_Conditions.
    void RefreshList();

protected:
    // `blacklist` chooses the mode passed to the condition dialog.
    SpamConditionListDialog(bool blacklist, QWidget* parent) : Dialog(parent), m_bBlacklist(blacklist) {}

    // Sets up the template of the derived dialog.
    virtual void SetUpTemplate(QDialog& window) = 0;
    void CreateControls(QDialog& window) override;
    void OnInitDialog() override;

private:
    int SelectedCondition() const;
    // Runs the condition dialog on `condition`; true after OK.
    bool EditCondition(DisRuleIF& condition);
    void OnAdd();
    void OnChange();
    void OnRemove();

    bool m_bBlacklist;
    std::unique_ptr<platform::ui::ListBox> m_List;
};

#pragma once
// The Rules page of the configuration sheet (template 148, "Rules"): the
// distribution rules in the order in which they are applied to every mail,
// with add, edit (also a double click), remove, move up and move down.
// Rules are edited through DisRule::Edit, which shows the rule dialog; an
// edited rule keeps its place, a new one is appended. Buttons that need a
// selection do nothing without one; a moved rule stays selected, also when
// it is already first or last.
//
// The page edits the sheet's rule list (the sheet's values own it) and
// installs the rule dialogs as the rule editor while it exists.
//
// Threads: the GUI thread only.

#include "config/DisRule.h"
#include "configui/SheetValues.h"
#include "configui/rules/RuleDialogs.h"
#include "platform/ui/ListBox.h"
#include "platform/ui/PropertySheet.h"

#include <memory>
#include <vector>

class Prop_Rules : public platform::ui::PropertyPage {
public:
    // `values` must outlive the page.
    Prop_Rules(std::string caption, RulesPageValues& values);

    std::vector<DisRule>& m_Rules;

    // Refills the list from m_Rules and selects the line of the rule at
    // `select` (-1: no line).
    void RefreshList(int select);

protected:
    void CreateControls(QWidget& page) override;
    void OnInitDialog() override;

private:
    // Position in m_Rules of the selected line; -1 without one.
    int SelectedRule() const;
    void OnAdd();
    void OnEdit();
    void OnRemove();
    void OnMoveUp();
    void OnMoveDown();

    ScopedRuleDialogs m_Dialogs;
    std::unique_ptr<platform::ui::ListBox> m_List;
};

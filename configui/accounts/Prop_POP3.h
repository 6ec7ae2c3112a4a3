#pragma once
// The page "POP3/IMAP" (template 103): the polled accounts, the accepted
// recipient domains and the number of mails fetched in one pass. It edits the
// sheet's POP3PageValues (which must outlive it) through AccountsPageRules;
// accounts are edited in Dia_POP3Setting, domains entered in Dia_AddDomain.
//
// Buttons: Add, Edit (and a double click on an account), Remove and On/Off
// for the accounts; Add and Remove for the domains. Edit, Remove and On/Off
// without a selected line do nothing; removals ask no question. Both lists
// are sorted; each line's item data is its entry's position.
//
// Threads: the GUI thread only.

#include "configui/accounts/AccountsPageRules.h"
#include "platform/ui/ListBox.h"
#include "platform/ui/PropertySheet.h"

class Prop_POP3 : public platform::ui::PropertyPage {
public:
    Prop_POP3(std::string caption, POP3PageValues& values);

protected:
    void CreateControls(QWidget& page) override;
    void OnInitDialog() override;
    void DoDataExchange(platform::ui::DataExchange& exchange) override;

private:
    void FillLists();
    // The two list boxes while the page has controls.
    platform::ui::ListBox AccountList() const;
    platform::ui::ListBox DomainList() const;
    // The entry position of the selected line, -1 when none is selected.
    static int SelectedPosition(const platform::ui::ListBox& list);
    void OnAddAccount();
    void OnEditAccount();
    void OnRemoveAccount();
    void OnToggleAccount();
    void OnAddDomain();
    void OnRemoveDomain();

    POP3PageValues& m_Values;
    AccountsPageRules m_Rules;
};

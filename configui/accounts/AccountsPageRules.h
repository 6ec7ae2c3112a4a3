#pragma once
// The rules of the accounts page ("POP3/IMAP") without its window: the lines
// of its two lists and the list operations on the page's values. The page
// edits only its own lists (POP3PageValues); the sheet owner hands them back
// to the settings after OK.
//
// Lines: an account is shown as its server, " / " and its user name; a server
// that begins with "!" (the account is switched off) is shown without the "!"
// and with "[off] " in front. Line i belongs to list entry i; the list boxes
// sort the lines and keep i as the line's item data, so sorting never changes
// the order of the lists.
//
// Positions come from the list boxes; -1 (no selected line) or any position
// without an entry makes an operation do nothing and return false.
//
// Threads: the GUI thread, which owns the page's values.

#include "configui/SheetValues.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class AccountsPageRules {
public:
    explicit AccountsPageRules(POP3PageValues& values) : m_Values(values) {}

    // The account's line in the account list.
    static std::string AccountLine(const POP3_IMAP_Properties& account);
    // One line per account, in list order.
    std::vector<std::string> AccountLines() const;
    // One line per accepted domain, in list order.
    std::vector<std::string> DomainLines() const { return m_Values.Domains; }

    // The record a new account starts from: the defaults, port 110, catch-all.
    static POP3_IMAP_Properties NewAccount();
    // The account at `position`; null when there is none.
    const POP3_IMAP_Properties* Account(int position) const;

    // Additions end at the limits the service reads (kAccountsLimit,
    // kDomainsLimit): past them nothing is added and the refusal comes back.
    std::optional<std::string> AddAccount(const POP3_IMAP_Properties& account);
    // An edited account leaves its place and is appended with the new values.
    bool ReplaceAccount(int position, const POP3_IMAP_Properties& edited);
    bool RemoveAccount(int position);
    // Switches the account off (puts "!" in front of its server) or on again.
    bool ToggleAccount(int position);

    // Appends the typed domain in lower case without any "@" or "*" (an empty
    // result too).
    std::optional<std::string> AddDomain(std::string_view typed);
    bool RemoveDomain(int position);

private:
    POP3PageValues& m_Values;
};

/*
 * Every operation works in place on the page's POP3PageValues. Positions from the list boxes are
 * range-checked before any entry is touched, and additions go through AppendListEntry with the
 * page's limits. Because the lists are std::vector, any change shifts later positions, so the page
 * must rebuild its lines (AccountLines, DomainLines) after each one.
 */
#include "configui/accounts/AccountsPageRules.h"

#include "common/ktText.h"
#include "configui/ListOperations.h"

#include <cstddef>

namespace {

// A negative position, including -1 for no selected line, fails the first test before the cast, so
// it never turns into a huge size_t.
template <class T> bool IsPosition(const std::vector<T>& list, int position)
{
    return position >= 0 && static_cast<std::size_t>(position) < list.size();
}

// Callers test IsPosition first; this only turns the checked int into an iterator offset.
template <class T> auto At(std::vector<T>& list, int position)
{
    return list.begin() + static_cast<std::ptrdiff_t>(position);
}

} // namespace

std::string AccountsPageRules::AccountLine(const POP3_IMAP_Properties& account)
{
    // Example: server "!host" and user name "u" give "[off] host / u"; server "host" gives "host /
    // u".
    std::string line = IsSwitchedOff(account.Server) ? "[off] " : "";
    line += ServerWithoutMark(account.Server);
    line += " / ";
    line += account.Username;
    return line;
}

std::vector<std::string> AccountsPageRules::AccountLines() const
{
    std::vector<std::string> lines;
    lines.reserve(m_Values.Accounts.size());
    for (const POP3_IMAP_Properties& account : m_Values.Accounts)
        lines.push_back(AccountLine(account));
    return lines;
}

POP3_IMAP_Properties AccountsPageRules::NewAccount()
{
    POP3_IMAP_Properties account;
    // 110 is the standard port of server type 0 (POP3), which a new record starts as.
    account.Port = 110;
    account.Distribute = kCatchAllMailbox;
    return account;
}

const POP3_IMAP_Properties* AccountsPageRules::Account(int position) const
{
    // The pointer stays valid only until the list changes, since erase or push_back on the vector
    // may move its entries.
    if (!IsPosition(m_Values.Accounts, position))
        return nullptr;
    return &m_Values.Accounts[static_cast<std::size_t>(position)];
}

std::optional<std::string> AccountsPageRules::AddAccount(const POP3_IMAP_Properties& account)
{
    return AppendListEntry(m_Values.Accounts, account, kAccountsLimit);
}

bool AccountsPageRules::ReplaceAccount(int position, const POP3_IMAP_Properties& edited)
{
    if (!IsPosition(m_Values.Accounts, position))
        return false;
    // Erase then append: with entries 0, 1, 2 and position 0 replaced, the old 1 and 2 become 0
    // and 1 and the edited account becomes 2.
    m_Values.Accounts.erase(At(m_Values.Accounts, position));
    m_Values.Accounts.push_back(edited);
    return true;
}

bool AccountsPageRules::RemoveAccount(int position)
{
    if (!IsPosition(m_Values.Accounts, position))
        return false;
    m_Values.Accounts.erase(At(m_Values.Accounts, position));
    return true;
}

bool AccountsPageRules::ToggleAccount(int position)
{
    if (!IsPosition(m_Values.Accounts, position))
        return false;
    std::string& server = m_Values.Accounts[static_cast<std::size_t>(position)].Server;
    // Passes the opposite of the current switched-off state, so each call flips the mark on the
    // stored server text.
    server = StoredServer(server, !IsSwitchedOff(server));
    return true;
}

std::optional<std::string> AccountsPageRules::AddDomain(std::string_view typed)
{
    std::string domain = ToLowerAscii(typed);
    // Lower case comes first; example: "*@Example.COM" becomes "example.com".
    std::erase_if(domain, [](char c) { return c == '@' || c == '*'; });
    return AppendListEntry(m_Values.Domains, std::move(domain), kDomainsLimit);
}

bool AccountsPageRules::RemoveDomain(int position)
{
    if (!IsPosition(m_Values.Domains, position))
        return false;
    m_Values.Domains.erase(At(m_Values.Domains, position));
    return true;
}

/*
 * Keeps one failure count and last-failure time per mail name in a sorted map. Failed adds to a
 * count, Succeeded erases it, and IsStuck reads it against the wait. KeepOnly prunes one account's
 * names against a fresh listing, so counts of mails gone from the server do not pile up.
 */
#include "ZelmorSrv/cycle/MailFailures.h"

#include <iterator>
#include <set>

bool MailFailures::IsStuck(const std::string& name, std::time_t now) const
{
    const auto found = m_Counts.find(name);
    if (found == m_Counts.end() || found->second.failures < kStuckAfter)
        return false;
    // A clock set back before the last failure does not hold the mail back longer.
    const std::time_t since = now - found->second.lastFailure;
    // Example: a last failure at 1000 keeps the mail stuck for a `now` from 1000 to 87399. From
    // 87400 it gets its try, and a negative `since` also lets it through.
    return since >= 0 && since < kRetryAfterSeconds;
}

bool MailFailures::Failed(const std::string& name, std::time_t now)
{
    Count& count = m_Counts[name];
    count.lastFailure = now;
    // Only the failure that reaches kStuckAfter exactly returns true, so later failures report
    // nothing. They do move lastFailure, which restarts the wait.
    return ++count.failures == kStuckAfter;
}

void MailFailures::Succeeded(const std::string& name)
{
    m_Counts.erase(name);
}

void MailFailures::KeepOnly(const std::string& accountPrefix, const std::vector<cPOP_Message>& listing)
{
    const auto counted = [&](auto it) { return it != m_Counts.end() && it->first.starts_with(accountPrefix); };
    // The map is sorted, so all names that begin with the prefix sit together from lower_bound on.
    // An entry there without the prefix means the account has none.
    if (!counted(m_Counts.lower_bound(accountPrefix)))
        return; // nothing counted for the account: the listing need not be looked at
    std::set<std::string, std::less<>> listed;
    for (const cPOP_Message& entry : listing) {
        std::string name = FailedMailName(entry, accountPrefix);
        // Only names already counted are kept, so the set grows with the account's failures, not
        // with its listing.
        if (m_Counts.contains(name))
            listed.insert(std::move(name));
    }
    for (auto it = m_Counts.lower_bound(accountPrefix); counted(it);)
        it = listed.contains(it->first) ? std::next(it) : m_Counts.erase(it);
}

std::string FailedMailName(const cPOP_Message& entry, const std::string& accountPrefix)
{
    if (!entry.m_Key.empty())
        return entry.m_Key;
    // Example: number 7 of size 1200 in account "s!u!" becomes "s!u!#7/1200".
    return accountPrefix + "#" + std::to_string(entry.m_nNumber) + "/" + std::to_string(entry.m_nSize);
}

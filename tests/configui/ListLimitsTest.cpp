// Every list the sheet adds to ends at the limit the service reads: filled to
// one below it, an addition lands; at the limit, the next is refused with a
// message naming the limit, and the list stays as it was.

#include "config/ListLimits.h"
#include "configui/ListOperations.h"
#include "configui/accounts/AccountsPageRules.h"
#include "configui/advanced/AdvancedPageRules.h"
#include "configui/schedule/SchedulePageRules.h"
#include "configui/spam/WordListFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace {

// Builds the refusal text from the limit's max and its entries name, e.g. "at most 10000 ..." for
// the word list, whose max is 10000.
std::string Refusal(const ListLimit& limit)
{
    return "No more can be added: at most " + std::to_string(limit.max) + " " + limit.entries + " are kept.";
}

// A list filled to `n` entries, one addition to it, and its size.
struct ListUnderTest {
    // fill replaces the list's contents with n copies of one entry.
    std::function<void(int n)> fill;
    // add returns nullopt when the entry lands, or the refusal text.
    std::function<std::optional<std::string>()> add;
    std::function<std::size_t()> size;
};

// Wraps a plain vector whose additions go through AppendListEntry; the lambdas hold the list and
// the limit by reference, so both must outlive the returned object, while the entry is copied.
template <class T> ListUnderTest GenericList(std::vector<T>& list, const ListLimit& limit, T entry)
{
    return {[&list, entry](int n) { list.assign(static_cast<std::size_t>(n), entry); },
            [&list, &limit, entry] { return AppendListEntry(list, entry, limit); }, [&list] { return list.size(); }};
}

} // namespace

TEST(ListLimitsTest, EachAdditionEndsAtItsLimitWithAMessageNamingIt)
{
    POP3PageValues pop3;
    AccountsPageRules accounts(pop3);
    SchedulePageValues scheduleValues;
    SchedulePageRules schedule(scheduleValues);
    std::vector<sExchanged_Domain> replacements;
    std::vector<DisRule> rules;
    std::vector<std::shared_ptr<DisRuleIF>> conditions;
    std::vector<Spamserver_Properties> zones;
    std::vector<std::string> words;
    // Only the first day of the set is marked.
    constexpr WeekdaySet kMonday = {true};

    struct Case {
        const char* name;
        ListLimit limit;
        ListUnderTest list;
    };
    const Case cases[] = {
        {"account",
         kAccountsLimit,
         {[&](int n) { pop3.Accounts.assign(static_cast<std::size_t>(n), AccountsPageRules::NewAccount()); },
          [&] { return accounts.AddAccount(AccountsPageRules::NewAccount()); }, [&] { return pop3.Accounts.size(); }}},
        {"domain",
         kDomainsLimit,
         {[&](int n) { pop3.Domains.assign(static_cast<std::size_t>(n), "firma.example"); },
          [&] { return accounts.AddDomain("Firma.Example"); }, [&] { return pop3.Domains.size(); }}},
        {"schedule time",
         kScheduleTimesLimit,
         {[&](int n) { scheduleValues.ScheduleTimes.assign(static_cast<std::size_t>(n), Scheduletime{}); },
          [&] {
              // Adds one time, Monday at 8:30.
              return schedule.AddTimes(kMonday, {8, 30});
          },
          [&] { return scheduleValues.ScheduleTimes.size(); }}},
        {"series of schedule times",
         kScheduleTimesLimit,
         {[&](int n) { scheduleValues.ScheduleTimes.assign(static_cast<std::size_t>(n - 1), Scheduletime{}); },
          [&] {
              // A one-minute step from 8:00 to 8:01 yields the two times 8:00 and 8:01.
              return schedule.AddSeries(kMonday, {8, 0}, {8, 1}, 1);
          }, // two times
          [&] { return scheduleValues.ScheduleTimes.size(); }}},
        {"domain replacement",
         kExchangedDomainsLimit,
         {[&](int n) {
              replacements.assign(static_cast<std::size_t>(n), sExchanged_Domain{"a.example", "b.example"});
          },
          [&] { return AdvancedPageRules::AddReplacement(replacements, "c.example", "d.example"); },
          [&] { return replacements.size(); }}},
        {"rule", kRulesLimit, GenericList(rules, kRulesLimit, DisRule())},
        {"rule condition", kRuleConditionsLimit,
         GenericList(conditions, kRuleConditionsLimit, std::make_shared<DisRuleIF>())},
        {"DNS blacklist zone", kSpamserversLimit,
         GenericList(zones, kSpamserversLimit, Spamserver_Properties{"zone.example"})},
        {"word", kWordListLimit, GenericList(words, kWordListLimit, std::string("viagra"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each list is filled to one below its limit; the first addition must land and reach max
        // exactly, and the second must be refused with the list unchanged.
        c.list.fill(c.limit.max - 1);
        EXPECT_EQ(c.list.add(), std::nullopt);
        EXPECT_EQ(c.list.size(), static_cast<std::size_t>(c.limit.max));
        EXPECT_EQ(c.list.add(), Refusal(c.limit));
        EXPECT_EQ(c.list.size(), static_cast<std::size_t>(c.limit.max));
    }
}

// A word-list file with as many entries as a list keeps is imported; one
// more and nothing is, with a message naming the file and the limit.
TEST(ListLimitsTest, WordListImportEndsAtTheLimit)
{
    const TempDir folder;
    const std::string path = (folder.Path() / "words.txt").string();
    const auto write = [&](int lines) {
        // Each call truncates the file, then writes lines word0, word1, ... with CRLF endings.
        std::ofstream file(path, std::ios::trunc);
        for (int i = 0; i < lines; ++i)
            file << "word" << i << "\r\n";
    };
    std::vector<std::string> entries = {"kept"};
    write(kWordListLimit.max);
    EXPECT_EQ(ImportWordList(path, entries), std::nullopt);
    // The list ends at exactly max entries although it held "kept" before, so an import replaces
    // the list instead of adding to it.
    EXPECT_EQ(entries.size(), static_cast<std::size_t>(kWordListLimit.max));

    entries = {"kept"};
    write(kWordListLimit.max + 1);
    // One line over the limit (10001 against 10000) refuses the whole file, and the message names
    // the path and both counts.
    EXPECT_EQ(ImportWordList(path, entries),
              "The file " + path + " holds 10001 entries; at most 10000 entries in a word list are kept. " +
                  "Nothing was imported.");
    // On a refusal the existing entries are left untouched.
    EXPECT_EQ(entries, std::vector<std::string>{"kept"});
}

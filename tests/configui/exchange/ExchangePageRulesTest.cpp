/*
 * Checks the widget-free rules behind the three reaction boxes of the exchange page. Choices lists
 * each row's texts in value order, so an entry's index is its stored value. TextOf maps a stored
 * value back to its text, or to nothing when the row has no entry at that value. ValueOf gives a
 * new value only for an exact match with a known text and otherwise returns the stored value
 * unchanged. The Refused rows show that the value 3 is reachable by typing Reroute, even though
 * that row does not list it.
 */
#include "configui/exchange/ExchangePageRules.h"

#include <gtest/gtest.h>

using Row = ExchangeReactionRow;

TEST(ExchangePageRulesTest, EachRowListsItsReactionsInValueOrder)
{
    // The NoSender row's first entry; the expected strings are built from it so the long text is
    // written once.
    const std::string useUnknown = "Use \"unknown-sender@zelmor.example\" instead";
    EXPECT_EQ(ExchangePageRules::Choices(Row::UnknownUser),
              (std::vector<std::string>{"Retry delivery", "Delete Email", "Move to BADMAIL", "Reroute"}));
    EXPECT_EQ(ExchangePageRules::Choices(Row::Refused),
              (std::vector<std::string>{"Retry delivery", "Delete Email", "Move to BADMAIL"}));
    EXPECT_EQ(ExchangePageRules::Choices(Row::NoSender),
              (std::vector<std::string>{useUnknown, "Delete Email", "Move to BADMAIL"}));

    const struct {
        Row row;
        int value;
        std::optional<std::string> text;
    } shown[] = {
        {Row::UnknownUser, 3, "Reroute"}, {Row::Refused, 2, "Move to BADMAIL"}, {Row::Refused, 3, std::nullopt},
        {Row::NoSender, 0, useUnknown},   {Row::NoSender, 3, std::nullopt},     {Row::UnknownUser, -1, std::nullopt},
    };
    // 3 lies past the end of the three Refused and NoSender entries, and -1 is below any entry, so
    // these give nullopt.
    for (const auto& c : shown)
        EXPECT_EQ(ExchangePageRules::TextOf(c.row, c.value), c.text) << c.value;
}

TEST(ExchangePageRulesTest, TheShownTextStoresItsValueOnlyWhenItMatchesExactly)
{
    const struct {
        Row row;
        const char* shown;
        int stored;
        int expected;
    } cases[] = {
        {Row::UnknownUser, "Retry delivery", 3, 0},
        {Row::UnknownUser, "Reroute", 0, 3},
        {Row::UnknownUser, "retry delivery", 3, 3}, // other letter case: unchanged
        {Row::UnknownUser, "Retry delivery ", 3, 3},
        {Row::UnknownUser, "", 2, 2},
        {Row::Refused, "Reroute", 0, 3}, // typed: the list lacks it, the value exists
        {Row::Refused, "Delete Email", 3, 1},
        {Row::Refused, "Use \"unknown-sender@zelmor.example\" instead", 1, 1},
        {Row::NoSender, "Use \"unknown-sender@zelmor.example\" instead", 2, 0},
        {Row::NoSender, "Move to BADMAIL", 0, 2},
        {Row::NoSender, "Retry delivery", 1, 1},
        {Row::NoSender, "Reroute", 1, 1},
    };
    // Any difference in letter case, a trailing blank or an empty text keeps the stored value, and
    // so does a text that belongs to another row.
    for (const auto& c : cases)
        EXPECT_EQ(ExchangePageRules::ValueOf(c.row, c.shown, c.stored), c.expected) << c.shown;
}

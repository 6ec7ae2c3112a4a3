/*
 * Tests ConnectionPageRules, which holds the dial-up phone-book entries. It sorts them for
 * display, picks the entry matching a stored name, decides which connection controls are enabled,
 * and stores the radio choice and selected entry back into ConnectionPageValues.
 */
#include "configui/connection/ConnectionPageRules.h"

#include <gtest/gtest.h>

TEST(ConnectionPageRulesTest, EntriesAreSortedAndTheFirstBeginningWithTheNameIsSelected)
{
    const ConnectionPageRules rules({"provider", "Backup", "Provider Zwei", "arcor"});
    // Sorting ignores case: "arcor" comes before "Backup".
    EXPECT_EQ(rules.Entries(), (std::vector<std::string>{"arcor", "Backup", "provider", "Provider Zwei"}));
    // Matching ignores case and takes the first sorted entry that begins with the name. "Prov"
    // picks "provider" at row 2, "" matches row 0, and "Providers" is longer than every entry, so
    // the result is -1.
    const std::pair<const char*, int> cases[] = {
        {"Provider Zwei", 3}, {"PROVIDER", 2}, {"backup", 1}, {"Prov", 2}, {"", 0}, {"Providers", -1}, {"T-Online", -1},
    };
    for (const auto& [name, line] : cases)
        EXPECT_EQ(rules.EntryToSelect(name), line) << name;
    // With no entries even "" matches nothing.
    EXPECT_EQ(ConnectionPageRules({}).EntryToSelect(""), -1);
}

TEST(ConnectionPageRulesTest, EnableRules)
{
    const ConnectionPageRules withEntries({"Provider"});
    const ConnectionPageRules without({});
    const struct {
        const ConnectionPageRules& rules;
        ConnectionChoices shown;
        bool mode, dialup, triggerAny, httpProxy, ftpProxy;
    } cases[] = {
        {withEntries, {1, true, false, false}, true, true, true, false, false},
        {withEntries, {1, false, true, false}, true, true, false, true, false},
        {withEntries, {0, true, false, true}, true, false, false, false, true},
        {withEntries, {0, false, true, true}, true, false, false, true, true},
        {without, {1, true, false, false}, false, false, false, false, false}, // stored dial-up shown, not editable
        {without, {0, true, true, false}, false, false, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.shown.radio << c.shown.triggerEach << c.shown.httpProxy);
        const ConnectionEnables enables = c.rules.Enables(c.shown);
        EXPECT_EQ(enables.mode, c.mode);
        EXPECT_EQ(enables.dialup, c.dialup);
        EXPECT_EQ(enables.triggerAny, c.triggerAny);
        EXPECT_EQ(enables.httpProxy, c.httpProxy);
        EXPECT_EQ(enables.ftpProxy, c.ftpProxy);
    }
}

TEST(ConnectionPageRulesTest, StoredChoiceAndNameStayWhereThePageCannotShowThem)
{
    const struct {
        std::vector<std::string> entries;
        int radio;
        int line;
        int useDialup;
        const char* connection;
    } cases[] = {
        {{"Backup", "Provider"}, 0, 0, 0, "Backup"},
        {{"Backup", "Provider"}, 1, 1, 1, "Provider"},
        {{"Backup", "Provider"}, 1, -1, 1, "Old"}, // nothing selected: the name stays
        {{}, 0, -1, 1, "Old"},                     // cannot dial: choice and name stay
    };
    for (const auto& c : cases) {
        ConnectionPageValues values;
        values.Use_Dialup = 1;
        values.DU_Connection = "Old";
        ConnectionPageRules(c.entries).Store(values, c.radio, c.line);
        EXPECT_EQ(values.Use_Dialup, c.useDialup);
        EXPECT_EQ(values.DU_Connection, c.connection);
    }
}

/*
 * Tests the widget-free rule dialog logic and the list helpers. ConditionLineText renders one
 * condition as a list line. CheckRuleDialogValues returns the first refusal message, or nothing
 * when OK may proceed. The ValuesOf and Store functions convert between a stored rule or condition
 * and the values its dialog's controls hold. Condition, RuleWithCondition and Values build the
 * inputs, with conditions held by shared_ptr as DisRule keeps them. The last test moves and
 * removes vector entries by position.
 */
#include "configui/rules/RuleDialogCore.h"
#include "configui/ListOperations.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

std::shared_ptr<DisRuleIF> Condition(int kind, const std::string& phrase, bool invert = false)
{
    auto condition = std::make_shared<DisRuleIF>();
    condition->IFtype = kind;
    condition->IF_Parameter = phrase;
    condition->Invert = invert;
    return condition;
}

DisRule RuleWithCondition(int action)
{
    DisRule rule;
    rule.THEN = action;
    // One subject condition, so the cases that need no conditions clear the list instead.
    rule.RuleIFs = {Condition(DisRuleIF::kSubject, "offer")};
    return rule;
}

RuleDialogValues Values(const std::string& name, int action, const std::string& address)
{
    RuleDialogValues values;
    values.Name = name;
    values.Action = action;
    values.Parameter = address;
    return values;
}

} // namespace

TEST(RuleDialogCoreTest, ConditionLineTexts)
{
    const struct {
        int kind;
        bool invert;
        const char* phrase;
        const char* line;
    } cases[] = {
        {0, false, "sales", "'sales' found in recipient names"},
        {1, false, "boss", "'boss' in sender name"},
        {2, false, "offer", "Subject contains 'offer'"},
        {3, false, ".exe", "An attachment name contains '.exe'"},
        {4, false, "win", "Text of mail contains 'win'"},
        {5, false, "X-Spam", "Mail header contains 'X-Spam'"},
        {2, true, "offer", "NOT Subject contains 'offer'"},
        {2, false, "", "Subject contains ''"},
        {2, false, "100% %s", "Subject contains '100% %s'"}, // the phrase is never a format
        {6, false, "x", ""},
        {-1, true, "x", "NOT "},
    };
    // Kinds 0 to 5 give fixed sentences, an unknown kind gives an empty sentence but still the NOT
    // prefix when inverted, and the phrase is inserted as it stands.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(ConditionLineText(*Condition(c.kind, c.phrase, c.invert)), c.line);
    }
}

TEST(RuleDialogCoreTest, OkChecksNameThenConditionsThenAddress)
{
    const std::string tooShort = "The name of the rule is too short!";
    const std::string tooLong = "The name of the rule is too long: at most 32 characters are allowed!";
    const std::string noCondition = "Please define at least one condition!";
    const std::string noAddress = "Please enter the address to which the email is routed or copied!";
    // The length limit counts characters, not bytes: 32 n pass, 33 fail, and 30 n plus two letters
    // of two UTF-8 bytes each pass at 34 bytes.
    const std::string name32(32, 'n');
    const std::string umlauts32 = std::string(30, 'n') + "\xC3\xBC\xC3\xBC"; // 32 characters, 34 bytes
    const struct {
        const char* what;
        std::string name;
        bool conditions;
        int action;
        int storedAction;
        std::string address;
        // nullopt means OK may proceed; otherwise this is the single message shown.
        std::optional<std::string> refusal;
    } cases[] = {
        {"empty name", "", true, 0, 0, "a@b", tooShort},
        {"empty name and no condition: the name first", "", false, 0, 0, "a@b", tooShort},
        {"33 characters", name32 + "x", true, 0, 0, "a@b", tooLong},
        {"32 characters", name32, true, 0, 0, "a@b", std::nullopt},
        {"32 characters of more bytes", umlauts32, true, 0, 0, "a@b", std::nullopt},
        {"no condition", "r", false, 2, 2, "", noCondition},
        {"route without address", "r", true, 0, 0, "", noAddress},
        {"copy with blanks only", "r", true, 1, 0, "  \t", noAddress},
        {"delete without address", "r", true, 2, 0, "", std::nullopt},
        {"no button, stored route", "r", true, -1, 0, "", noAddress},
        {"no button, stored action 3", "r", true, -1, 3, "", std::nullopt},
        {"route with address", "r", true, 0, 2, "sales@firma.example", std::nullopt},
    };
    // The checks run as name, then conditions, then address, so the first failure decides. An
    // action of -1 falls back to storedAction: a stored route needs an address and a stored 3 does
    // not, and an address of blanks only counts as none.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DisRule rule = RuleWithCondition(c.storedAction);
        if (!c.conditions)
            rule.RuleIFs.clear();
        EXPECT_EQ(CheckRuleDialogValues(Values(c.name, c.action, c.address), rule), c.refusal);
    }
}

TEST(RuleDialogCoreTest, ValuesGoBackAsTheRuleStoresThem)
{
    DisRule rule = RuleWithCondition(3);
    rule.connected_by = 1;
    rule.Stop_Rule_Processing_here = true;
    // Action 3 has no button, so it reads as -1. Combination is the inverse of connected_by, so 1
    // reads as 0, and storing 1 later writes 0.
    RuleDialogValues values = RuleDialogValuesOf(rule);
    EXPECT_EQ(values.Combination, 0);
    EXPECT_EQ(values.Action, -1); // no button for action 3
    EXPECT_EQ(values.Stop, 1);

    values.Name = "renamed";
    values.Combination = 1;
    values.Parameter = "x@y";
    values.Stop = 0;
    // Storing with Action -1 leaves THEN at 3 instead of writing -1.
    StoreRuleDialogValues(values, rule);
    EXPECT_EQ(rule.Name, "renamed");
    EXPECT_EQ(rule.connected_by, 0);
    EXPECT_EQ(rule.THEN, 3); // kept without a button
    EXPECT_EQ(rule.THEN_Parameter, "x@y");
    EXPECT_FALSE(rule.Stop_Rule_Processing_here);

    values.Action = DisRule::kDelete;
    StoreRuleDialogValues(values, rule);
    EXPECT_EQ(rule.THEN, DisRule::kDelete);
    EXPECT_EQ(RuleDialogValuesOf(rule).Combination, 1);
}

TEST(RuleDialogCoreTest, ConditionValuesGoBackAndAnUnknownKindStays)
{
    DisRuleIF condition = *Condition(9, "phrase", true);
    condition.CheckTextIfSmaller = true;
    condition.CheckTextIfSmallerThan = 12;
    // The unknown kind 9 reads as -1, and the two flag fields read as 1 when set.
    ConditionDialogValues values = ConditionDialogValuesOf(condition);
    EXPECT_EQ(values.Kind, -1);
    EXPECT_EQ(values.Sense, 1);
    EXPECT_EQ(values.SizeLimit, 1);
    EXPECT_EQ(values.Size, 12);

    values.Sense = 0;
    values.Phrase = "";
    values.SizeLimit = 0;
    values.Size = 40;
    // Storing Kind -1 keeps the 9, and the size is written even while the size limit is off.
    StoreConditionDialogValues(values, condition);
    EXPECT_EQ(condition.IFtype, 9);
    EXPECT_FALSE(condition.Invert);
    EXPECT_EQ(condition.IF_Parameter, "");
    EXPECT_FALSE(condition.CheckTextIfSmaller);
    EXPECT_EQ(condition.CheckTextIfSmallerThan, 40);

    values.Kind = DisRuleIF::kHeaderLines;
    StoreConditionDialogValues(values, condition);
    EXPECT_EQ(condition.IFtype, DisRuleIF::kHeaderLines);
}

TEST(ListOperationsTest, MovesStopAtTheEndsAndRemovalsIgnoreBadPositions)
{
    std::vector<std::string> list = {"a", "b", "c"};
    // A move past either end returns the same position and leaves the list as it is, a position
    // outside the list returns -1, and a real move returns the entry's new position.
    EXPECT_EQ(MoveListEntryUp(list, 0), 0);
    EXPECT_EQ(MoveListEntryDown(list, 2), 2);
    EXPECT_EQ(list, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(MoveListEntryUp(list, -1), -1);
    EXPECT_EQ(MoveListEntryDown(list, 3), -1);
    EXPECT_EQ(MoveListEntryDown(list, 0), 1);
    EXPECT_EQ(list, (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(MoveListEntryUp(list, 2), 1);
    EXPECT_EQ(list, (std::vector<std::string>{"b", "c", "a"}));

    EXPECT_FALSE(RemoveListEntry(list, 3));
    // Positions 2 and 0 are each removed once from b, c, a, while the repeated 2, the 7 and the -1
    // are ignored, so two entries go and only c is left.
    EXPECT_EQ(RemoveListEntries(list, {2, 0, 2, 7, -1}), 2U);
    EXPECT_EQ(list, (std::vector<std::string>{"c"}));
}

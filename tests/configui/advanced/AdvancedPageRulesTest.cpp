/*
 * Tests the pure rules behind the advanced page, with no widgets involved. HeaderFieldBoxes and
 * HeaderFieldFlag tie each header checkbox to one flag in AdvancedPageValues. CleanDomain,
 * MakeReplacement, AddReplacement and RemoveReplacement normalise and edit the domain replacement
 * list. LocalAddressChoices builds the entries of an address combo box and picks the selected row.
 */
#include "configui/advanced/AdvancedPageRules.h"

#include <gtest/gtest.h>

#include <set>

TEST(AdvancedPageRulesTest, HeaderBoxesAreBoundToTheFlagsInTheirOrder)
{
    const auto& boxes = HeaderFieldBoxes();
    std::set<int> ids;
    for (const HeaderFieldBox& box : boxes)
        ids.insert(box.controlId);
    // The set drops duplicates, so its size counts distinct control ids, and 38 means no two boxes
    // share one.
    EXPECT_EQ(ids.size(), 38U);

    AdvancedPageValues values;
    EXPECT_EQ(&HeaderFieldFlag(values, 0), &values.Enable_Receivedfor);
    EXPECT_EQ(&HeaderFieldFlag(values, 1), &values.Check_DELIVERED_TO);
    // From position 2 on, the flags come from the array with an offset of two. For example,
    // position 2 maps to Enable_Header[0], the box the next check calls Enable_Header3.
    for (std::size_t position = 2; position < boxes.size(); ++position)
        EXPECT_EQ(&HeaderFieldFlag(values, position), &values.Enable_Header[position - 2]) << position;
    EXPECT_EQ(boxes[2].controlId, 1062);  // Enable_Header3
    EXPECT_EQ(boxes[37].controlId, 1103); // Enable_Header38
}

TEST(AdvancedPageRulesTest, DomainTextsAreCleanedAndAnEmptyOldDomainIsRefused)
{
    // Cleaning lowercases the text and removes every '@' and "->". In "x-->>y", removing the "->"
    // at characters 2–3 leaves "x->y", whose new arrow is removed too, giving "xy". A '-' and a
    // '>' that are not adjacent, as in "a-b>c", stay.
    const std::pair<const char*, const char*> cleaned[] = {
        {"@Old.Example->", "old.example"},
        {"a@b@c", "abc"},
        {"x-->>y", "xy"}, // an arrow joined by the removal goes too
        {"a-b>c", "a-b>c"},
        {"@->", ""},
    };
    for (const auto& [text, clean] : cleaned)
        EXPECT_EQ(AdvancedPageRules::CleanDomain(text), clean) << text;

    // Each of these texts cleans down to nothing, so no replacement is made.
    for (const char* empty : {"", "@", "->", "@@->"})
        EXPECT_FALSE(AdvancedPageRules::MakeReplacement(empty, "new.example")) << empty;
    const std::optional<sExchanged_Domain> made = AdvancedPageRules::MakeReplacement("@Firma.DE->", "Firma.Example");
    ASSERT_TRUE(made);
    EXPECT_EQ(AdvancedPageRules::LineOf(*made), "firma.de->firma.example");
    EXPECT_TRUE(AdvancedPageRules::MakeReplacement("old.example", "")); // the new domain may be empty
}

TEST(AdvancedPageRulesTest, AddAppendsAndRemoveTakesTheListPosition)
{
    std::vector<sExchanged_Domain> list = {{"a.example", "b.example"}};
    // Success returns no message and appends the cleaned pair at the end. A refusal returns
    // kEmptyOldDomainMessage and leaves the list as it was, so the size stays 2.
    EXPECT_EQ(AdvancedPageRules::AddReplacement(list, "C.example", "d.example"), std::nullopt);
    EXPECT_EQ(AdvancedPageRules::AddReplacement(list, "@", "e.example"), kEmptyOldDomainMessage);
    ASSERT_EQ(list.size(), 2U);
    EXPECT_EQ(list[1].OldDomain, "c.example");
    // Positions outside 0..size-1 return false and remove nothing.
    EXPECT_FALSE(AdvancedPageRules::RemoveReplacement(list, 2));
    EXPECT_FALSE(AdvancedPageRules::RemoveReplacement(list, -1));
    EXPECT_TRUE(AdvancedPageRules::RemoveReplacement(list, 0));
    ASSERT_EQ(list.size(), 1U);
    EXPECT_EQ(list[0].OldDomain, "c.example");
}

TEST(AdvancedPageRulesTest, AddressBoxesListTheChoicesSortedAndTheStoredTextSelected)
{
    const std::vector<std::string> local = {"Default", "Automatic", "192.0.2.10"};
    const struct {
        const char* stored;
        std::vector<std::string> entries;
        int selected;
    } cases[] = {
        {"Default", {"192.0.2.10", "Automatic", "Default"}, 2},
        {"192.0.2.10", {"192.0.2.10", "Automatic", "Default"}, 0},
        {"10.1.1.1", {"10.1.1.1", "192.0.2.10", "Automatic", "Default"}, 0}, // not local: one more entry
        {"", {"", "192.0.2.10", "Automatic", "Default"}, 0},
    };
    for (const auto& c : cases) {
        const AdvancedPageRules::AddressChoices choices = AdvancedPageRules::LocalAddressChoices(local, c.stored);
        EXPECT_EQ(choices.entries, c.entries) << c.stored;
        EXPECT_EQ(choices.selected, c.selected) << c.stored;
    }
}

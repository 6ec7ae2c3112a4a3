/*
 * Checks the ListBox wrapper over a QListWidget in its two orders. A list sorted ignoring letter
 * case places lines by their lowered text and keeps each line's item data with it. An unsorted
 * list keeps insertion order and allows no selection (-1). Reads or deletes at an index past the
 * end return empty text, zero data or false instead of failing.
 */
#include "platform/ui/ListBox.h"

#include <gtest/gtest.h>

#include <vector>

using platform::ui::ListBox;

namespace {

// Reads the whole list back through GetCount and GetText, so each check compares the order the box
// reports.
std::vector<std::string> Lines(const ListBox& box)
{
    std::vector<std::string> lines;
    for (int i = 0; i < box.GetCount(); ++i)
        lines.push_back(box.GetText(i));
    return lines;
}

} // namespace

TEST(ListBoxTest, SortedListIgnoresLetterCaseAndKeepsItemDataWithItsLine)
{
    QListWidget widget;
    ListBox box(widget, ListBox::Order::SortedIgnoringCase);
    const std::vector<std::string> added = {"beta", "Alpha", "gamma", "ALPHA2", "Beta"};
    for (std::size_t i = 0; i < added.size(); ++i)
        box.SetItemData(box.AddString(added[i]), static_cast<std::int64_t>(i));
    // "Alpha" sorts before "ALPHA2" because "alpha" is a prefix of "alpha2", and "beta" and "Beta"
    // tie once case is ignored and stay in the order they were added.
    EXPECT_EQ(Lines(box), (std::vector<std::string>{"Alpha", "ALPHA2", "beta", "Beta", "gamma"}));
    // Each line still carries its position in the list it came from.
    for (int i = 0; i < box.GetCount(); ++i)
        EXPECT_EQ(added[static_cast<std::size_t>(box.GetItemData(i))], box.GetText(i));
}

TEST(ListBoxTest, UnsortedListKeepsOrderAndSelectionMayBeNone)
{
    QListWidget widget;
    ListBox box(widget, ListBox::Order::Unsorted);
    box.AddString("b");
    box.AddString("A");
    // In an unsorted list InsertString(0) puts the line in front, so the added "b", "A" become
    // "c", "b", "A".
    box.InsertString(0, "c");
    EXPECT_EQ(Lines(box), (std::vector<std::string>{"c", "b", "A"}));
    EXPECT_EQ(box.GetCurSel(), -1);
    box.SetCurSel(2);
    EXPECT_EQ(box.GetCurSel(), 2);
    box.SetCurSel(-1);
    EXPECT_EQ(box.GetCurSel(), -1);
    EXPECT_TRUE(box.DeleteString(0));
    EXPECT_FALSE(box.DeleteString(5));
    // Index 7 is past the two remaining lines; the box answers with an empty string and zero item
    // data.
    EXPECT_EQ(box.GetText(7), "");
    EXPECT_EQ(box.GetItemData(7), 0);
    EXPECT_EQ(Lines(box), (std::vector<std::string>{"b", "A"}));
}

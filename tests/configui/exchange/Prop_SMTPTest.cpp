/*
 * Runs the exchange SMTP property page and checks its three reaction combo boxes, looked up by
 * control id. Entries reads a box's items in display order. The items are sorted, so an item's
 * index in the box differs from the stored value. The first test opens the page with the stored
 * values 3, 3 and 0 and checks the texts shown. A value the box does not list shows no selection
 * and is kept unchanged through OK. The second test shows that typed edit text is stored only when
 * it matches a choice exactly.
 */
#include "configui/exchange/Prop_SMTP.h"
#include "tests/configui/PageTestSupport.h"
#include "tests/platform/ui/support/GuiTest.h"

#include <QComboBox>

#include <gtest/gtest.h>

namespace {

// Collects the item texts in the order the box shows them, which is what the sorted lists are
// compared against.
QStringList Entries(const QComboBox& box)
{
    QStringList entries;
    for (int i = 0; i < box.count(); ++i)
        entries << box.itemText(i);
    return entries;
}

} // namespace

TEST(Prop_SMTPTest, ReactionBoxesListSortedChoicesAndShowTheStoredOne)
{
    RecordingMessageBoxes boxes;
    // The last three fields are the stored reactions for the three boxes, read back below as
    // React_on_Exchange_Err1 to Err3.
    SMTPPageValues values{"exchange", 25, 300, 3, 3, 0};
    Prop_SMTP page("Exchange", values);
    EXPECT_EQ(
        RunPage(page,
                [](QWidget& controls) {
                    const auto& unknownUser = Control<QComboBox>(controls, 1091);
                    const auto& refused = Control<QComboBox>(controls, 1092);
                    const auto& noSender = Control<QComboBox>(controls, 1093);
                    EXPECT_EQ(Entries(unknownUser),
                              (QStringList{"Delete Email", "Move to BADMAIL", "Reroute", "Retry delivery"}));
                    // The stored 3 maps to Reroute through the row's own order, although Reroute
                    // is third in the sorted box.
                    EXPECT_EQ(unknownUser.currentText(), "Reroute");
                    // 3 has no entry in the second box: nothing is selected.
                    EXPECT_EQ(Entries(refused), (QStringList{"Delete Email", "Move to BADMAIL", "Retry delivery"}));
                    EXPECT_EQ(refused.currentIndex(), -1);
                    EXPECT_EQ(refused.currentText(), "");
                    EXPECT_EQ(noSender.currentText(), "Use \"unknown-sender@zelmor.example\" instead");
                }),
        platform::ui::kIdOk);
    EXPECT_EQ(values.React_on_Exchange_Err1, 3);
    EXPECT_EQ(values.React_on_Exchange_Err2, 3);
    EXPECT_EQ(values.React_on_Exchange_Err3, 0);
    // Opening and confirming without edits refused nothing.
    EXPECT_TRUE(boxes.shown.empty());
}

TEST(Prop_SMTPTest, TypedTextsStoreOnlyWhenTheyMatchAChoiceExactly)
{
    SMTPPageValues values{"exchange", 25, 300, 3, 2, 0};
    Prop_SMTP page("Exchange", values);
    RunPage(page, [](QWidget& controls) {
        // "Retry delivery" matches exactly and stores 0, while the lower-case "delete email"
        // matches nothing, so Err2 keeps its 2.
        Control<QComboBox>(controls, 1091).setEditText("Retry delivery");
        Control<QComboBox>(controls, 1092).setEditText("delete email");
        // Sorted index 0 is Delete Email, whose value in the row's own order is 1, so Err3 becomes
        // 1.
        Control<QComboBox>(controls, 1093).setCurrentIndex(0); // sorted: "Delete Email"
    });
    EXPECT_EQ(values.React_on_Exchange_Err1, 0);
    EXPECT_EQ(values.React_on_Exchange_Err2, 2);
    EXPECT_EQ(values.React_on_Exchange_Err3, 1);
}

/*
 * Drives the real Prop_Advanced page through RunPage and finds each widget by its numeric control
 * id. Each test checks what the widgets show when the page opens, acts on them, and then reads
 * back the AdvancedPageValues that OK writes. The helpers provide a common set of values, read the
 * replacement list widget, and drive the modal "Add" dialog, collecting any message boxes it
 * raises.
 */
#include "configui/advanced/Prop_Advanced.h"
#include "configui/advanced/AdvancedPageRules.h"
#include "tests/configui/PageTestSupport.h"
#include "tests/platform/ui/support/GuiTest.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// The two replacements are stored out of alphabetical order, so the tests can tell the sorted
// display apart from the stored order.
AdvancedPageValues Values()
{
    AdvancedPageValues v;
    v.LocalAddresses = {"Default", "Automatic", "192.0.2.10"};
    v.External_source_IP = "Default";
    v.Internal_source_IP = "Automatic";
    v.Exchanged_Domains = {{"zeta.example", "z.example"}, {"alpha.example", "a.example"}};
    return v;
}

// Returns the text of each row of list 1074 as it is displayed, which is sorted.
QStringList Lines(QWidget& controls)
{
    QStringList lines;
    const auto& list = Control<QListWidget>(controls, 1074);
    for (int i = 0; i < list.count(); ++i)
        lines << list.item(i)->text();
    return lines;
}

// Presses "&Add" and fills the dialog with the two texts; returns the messages it showed.
std::vector<ShownMessage> AddReplacement(QWidget& controls, const char* oldDomain, const char* newDomain)
{
    RecordingMessageBoxes boxes;
    // The first lambda opens the modal dialog by clicking "Add" (1015). The second acts on the
    // dialog once it is shown.
    RunModal(
        [&] {
            Control<QPushButton>(controls, 1015).click();
            return 0;
        },
        [&](QWidget& dialog) {
            EXPECT_EQ(dialog.windowTitle(), "Automatic domain name replacement");
            Control<QLineEdit>(dialog, 1032).setText(oldDomain);
            Control<QLineEdit>(dialog, 1033).setText(newDomain);
            dialog.findChild<QPushButton*>("IDOK")->click();
            // When OK is refused with a message, the dialog stays open. Closing it lets RunModal
            // return.
            if (dialog.isVisible())
                dialog.close();
        });
    return boxes.shown;
}

} // namespace

TEST(Prop_AdvancedTest, EachHeaderBoxShowsItsTextAndIsBoundToItsFlag)
{
    // Per box: only its flag set when the page opens; the box is cleared and
    // the next one checked, which OK must store in exactly those two flags.
    const auto& table = HeaderFieldBoxes();
    for (std::size_t position = 0; position < table.size(); ++position) {
        SCOPED_TRACE(table[position].text);
        // The modulo wraps around, so the last box hands its check to the first box.
        const std::size_t next = (position + 1) % table.size();
        AdvancedPageValues values = Values();
        for (std::size_t i = 0; i < table.size(); ++i)
            HeaderFieldFlag(values, i) = i == position ? 1 : 0;
        Prop_Advanced page("Advanced", values);
        RunPage(page, [&](QWidget& controls) {
            for (std::size_t i = 0; i < table.size(); ++i) {
                auto& box = Control<QCheckBox>(controls, table[i].controlId);
                EXPECT_EQ(box.text().toStdString(), table[i].text);
                EXPECT_EQ(box.isChecked(), i == position) << table[i].text;
            }
            // Each click toggles a box: the one that was checked turns off and the next one turns
            // on.
            Control<QCheckBox>(controls, table[position].controlId).click();
            Control<QCheckBox>(controls, table[next].controlId).click();
        });
        for (std::size_t i = 0; i < table.size(); ++i)
            EXPECT_EQ(HeaderFieldFlag(values, i), i == next ? 1 : 0) << table[i].text;
    }
}

TEST(Prop_AdvancedTest, ReplacementsAreAddedCleanedRefusedWhenEmptyAndRemovedBySelection)
{
    AdvancedPageValues values = Values();
    Prop_Advanced page("Advanced", values);
    RunPage(page, [&](QWidget& controls) {
        // The list is shown sorted, although the stored order is zeta then alpha.
        EXPECT_EQ(Lines(controls), (QStringList{"alpha.example->a.example", "zeta.example->z.example"}));
        Control<QPushButton>(controls, 1016).click(); // nothing selected: nothing removed
        EXPECT_EQ(Lines(controls).size(), 2);

        EXPECT_TRUE(AddReplacement(controls, "@Firma.DE->", "Firma.Example").empty());
        EXPECT_EQ(Lines(controls),
                  (QStringList{"alpha.example->a.example", "firma.de->firma.example", "zeta.example->z.example"}));

        // "@" cleans to empty, so the dialog shows exactly one refusal and the list keeps its
        // three rows.
        const std::vector<ShownMessage> refused = AddReplacement(controls, "@", "everyone.example");
        ASSERT_EQ(refused.size(), 1U);
        EXPECT_EQ(refused[0].text, kEmptyOldDomainMessage);
        EXPECT_EQ(Lines(controls).size(), 3);

        // The sorted list's first line is the second entry of the page's list.
        Control<QListWidget>(controls, 1074).setCurrentRow(0);
        Control<QPushButton>(controls, 1016).click();
        EXPECT_EQ(Lines(controls), (QStringList{"firma.de->firma.example", "zeta.example->z.example"}));
    });
    // The stored list keeps page order. Removing alpha (stored index 1) leaves zeta first, and the
    // added pair was appended after it.
    ASSERT_EQ(values.Exchanged_Domains.size(), 2U);
    EXPECT_EQ(values.Exchanged_Domains[0].OldDomain, "zeta.example");
    EXPECT_EQ(values.Exchanged_Domains[1].OldDomain, "firma.de");
    EXPECT_EQ(values.Exchanged_Domains[1].NewDomain, "firma.example");
}

TEST(Prop_AdvancedTest, AddressBoxesKeepAForeignAddressAndTakeATypedOne)
{
    AdvancedPageValues values = Values();
    values.External_source_IP = "10.9.8.7"; // not an address of this machine
    Prop_Advanced page("Advanced", values);
    RunPage(page, [](QWidget& controls) {
        auto& external = Control<QComboBox>(controls, 1081);
        // The three local addresses plus the foreign stored one make four entries.
        EXPECT_EQ(external.count(), 4);
        EXPECT_EQ(external.currentText(), "10.9.8.7");
        // Edit text that matches no entry is still stored verbatim on OK.
        Control<QComboBox>(controls, 1077).setEditText("192.0.2.99");
    });
    EXPECT_EQ(values.External_source_IP, "10.9.8.7");
    EXPECT_EQ(values.Internal_source_IP, "192.0.2.99");
}

TEST(Prop_AdvancedTest, FilterEditsStartEnabledAndFollowTheirBoxesOnceClicked)
{
    AdvancedPageValues values = Values();
    values.Filter_Recipient_Start = "^start";
    Prop_Advanced page("Advanced", values);
    RunPage(page, [](QWidget& controls) {
        // Both filter edits are enabled when the page opens, whatever the filter flags are.
        EXPECT_TRUE(Control<QLineEdit>(controls, 1032).isEnabled());
        EXPECT_TRUE(Control<QLineEdit>(controls, 1033).isEnabled());
        // After a click the enable state follows the boxes: the start edit 1032 is disabled while
        // 1033 stays enabled.
        Control<QCheckBox>(controls, 1037).click(); // end filter on
        EXPECT_FALSE(Control<QLineEdit>(controls, 1032).isEnabled());
        EXPECT_TRUE(Control<QLineEdit>(controls, 1033).isEnabled());
    });
    EXPECT_EQ(values.Enable_Filter_Recipient_End, 1);
    EXPECT_EQ(values.Filter_Recipient_Start, "^start"); // disabled, kept
}

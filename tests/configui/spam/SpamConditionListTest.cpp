/*
 * Runs the blacklist and whitelist dialogs modally and, from inside each, opens their condition
 * dialog through OpenAndRun, clicks its controls, and checks both the rows shown and the
 * conditions left in m_Conditions.
 */
#include "configui/spam/Dia_Blacklists.h"
#include "configui/spam/Dia_Whitelist.h"
#include "platform/ui/Controls.h"
#include "tests/platform/ui/support/GuiTest.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include <gtest/gtest.h>

using platform::ui::FindControl;

namespace {

void Click(QWidget& window, int id)
{
    FindControl<QAbstractButton>(window, id)->click();
}

void PressButton(QWidget& window, const char* name)
{
    window.findChild<QAbstractButton*>(name)->click();
}

// Clicks `buttonId`, which opens a nested modal dialog, and runs `script` on that dialog; the
// opener returns 0 because the click's own result is not checked.
void OpenAndRun(QWidget& window, int buttonId, const std::function<void(QWidget&)>& script)
{
    RunModal(
        [&] {
            Click(window, buttonId);
            return 0;
        },
        script);
}

// Whether the size-limit box and the size field are enabled.
std::pair<bool, bool> Enabled(QWidget& window)
{
    return {FindControl<QAbstractButton>(window, 1031)->isEnabled(), FindControl<QLineEdit>(window, 1032)->isEnabled()};
}

// Text of row `line` in list 1064; a row past the end gives a null item.
std::string Line(QWidget& window, int line)
{
    return FindControl<QListWidget>(window, 1064)->item(line)->text().toStdString();
}

} // namespace

TEST(SpamConditionListTest, AddEnablesTheSizeLimitOnlyForMailTextAndChangeKeepsInvert)
{
    Dia_Blacklists blacklist;
    DisRuleIF inverted;
    inverted.Invert = true;
    inverted.IF_Parameter = "lottery";
    blacklist.m_Conditions = {inverted};
    RunModal([&] { return blacklist.DoModal(); },
             [&](QWidget& window) {
                 EXPECT_EQ(window.windowTitle(), "Blacklist");
                 OpenAndRun(window, 1014, [](QWidget& condition) {
                     EXPECT_EQ(FindControl<QLabel>(condition, 1066)->text(), "Tag email always as spam, if:");
                     // The size-limit box is enabled only while mail text is chosen, and the size
                     // field only while that box is also checked; going back to the header
                     // disables both again.
                     EXPECT_EQ(Enabled(condition), std::make_pair(false, false)); // subject
                     Click(condition, 1029);                                      // mail text
                     EXPECT_EQ(Enabled(condition), std::make_pair(true, false));
                     Click(condition, 1031);
                     EXPECT_EQ(Enabled(condition), std::make_pair(true, true));
                     Click(condition, 1030); // mail header
                     EXPECT_EQ(Enabled(condition), std::make_pair(false, false));
                     FindControl<QLineEdit>(condition, 1028)->setText("casino");
                     PressButton(condition, platform::ui::kOkButtonName);
                 });
                 // Rows are not in m_Conditions order: the new condition is shown at row 0, while
                 // m_Conditions keeps the inverted one first, as the checks after OK show.
                 EXPECT_EQ(Line(window, 0), "Mail header contains 'casino'");
                 EXPECT_EQ(Line(window, 1), "NOT Subject contains 'lottery'");

                 // Row 1 is the inverted condition, so the change below edits m_Conditions[0].
                 FindControl<QListWidget>(window, 1064)->setCurrentRow(1);
                 // Cancel leaves the condition as it was; the same change confirmed with OK turns
                 // it into a sender condition and keeps its Invert flag.
                 OpenAndRun(window, 1016, [](QWidget& condition) {
                     Click(condition, 1025);
                     PressButton(condition, platform::ui::kCancelButtonName);
                 });
                 OpenAndRun(window, 1016, [](QWidget& condition) {
                     Click(condition, 1025);
                     PressButton(condition, platform::ui::kOkButtonName);
                 });
                 EXPECT_EQ(Line(window, 0), "Mail header contains 'casino'");
                 EXPECT_EQ(Line(window, 1), "NOT 'lottery' in sender name");
                 PressButton(window, platform::ui::kOkButtonName);
             });
    ASSERT_EQ(blacklist.m_Conditions.size(), 2U);
    EXPECT_TRUE(blacklist.m_Conditions[0].Invert);
    EXPECT_EQ(blacklist.m_Conditions[0].IFtype, DisRuleIF::kSender);
    EXPECT_EQ(blacklist.m_Conditions[1].IFtype, DisRuleIF::kHeaderLines);
    // The size-limit box was checked while mail text was chosen and stays checked, though
    // disabled, after the switch to the header, so the flag is stored as true.
    EXPECT_TRUE(blacklist.m_Conditions[1].CheckTextIfSmaller);

    // The whitelist dialog differs in its caption and prompt; a cancelled condition dialog adds
    // nothing.
    Dia_Whitelist whitelist;
    RunModal([&] { return whitelist.DoModal(); },
             [&](QWidget& window) {
                 EXPECT_EQ(window.windowTitle(), "Whitelist");
                 OpenAndRun(window, 1014, [](QWidget& condition) {
                     EXPECT_EQ(FindControl<QLabel>(condition, 1066)->text(), "Tag email always as NOT spam, if:");
                     PressButton(condition, platform::ui::kCancelButtonName);
                 });
                 PressButton(window, platform::ui::kOkButtonName);
             });
    EXPECT_TRUE(whitelist.m_Conditions.empty());
}

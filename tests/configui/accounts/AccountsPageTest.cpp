/*
 * Drives the real accounts page (Prop_POP3) and account dialog (Dia_POP3Setting) through Qt, each
 * inside a modal loop run by RunModal. Controls are looked up by numeric id through Control, then
 * clicked or typed into; nested dialogs are answered through ClickIntoModal and OpenModal.
 * RecordingMessageBoxes records message boxes so that tests can count them. Results are checked in
 * the widgets and in the POP3PageValues or account the code writes to. The last test opens the
 * whole sheet with EditConfiguration and checks that edits which change nothing leave the dump as
 * it was.
 */
#include "configui/ConfigurationSheet.h"
#include "configui/accounts/Dia_POP3Setting.h"
#include "configui/accounts/Prop_POP3.h"
#include "platform/ui/Dialog.h"
#include "tests/config/ConfigTestSupport.h"
#include "tests/configui/NestedModal.h"
#include "tests/configui/SheetTestSupport.h"
#include "tests/platform/ui/support/GuiTest.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

using platform::ui::kIdCancel;
using platform::ui::kIdOk;

namespace {

POP3_IMAP_Properties Account(const std::string& server, const std::string& user)
{
    POP3_IMAP_Properties account;
    account.Server = server;
    account.Username = user;
    return account;
}

// Button and Edit are typed shorthands for Control, which finds a control by its numeric id.
QPushButton& Button(const QWidget& window, int id)
{
    return Control<QPushButton>(window, id);
}

QLineEdit& Edit(const QWidget& window, int id)
{
    return Control<QLineEdit>(window, id);
}

// OK and Cancel are found by object name rather than by numeric id.
void PressOk(QWidget& window)
{
    window.findChild<QPushButton*>("IDOK")->click();
}

void PressCancel(QWidget& window)
{
    window.findChild<QPushButton*>("IDCANCEL")->click();
}

// The page alone in a sheet.
struct AccountsPage {
    POP3PageValues values;
    Prop_POP3 page{"POP3/IMAP", values};
    platform::ui::PropertySheet sheet{"Sheet"};
    AccountsPage() { sheet.AddPage(page); }
};

} // namespace

TEST(AccountsPageTest, ListsAreSortedAndButtonsWorkOnTheSelectedEntry)
{
    RecordingMessageBoxes boxes;
    AccountsPage p;
    // The accounts and domains are given out of order, so the page has to sort them when it opens.
    p.values.Accounts = {Account("zeta.example", "z"), Account("!alpha.example", "a"), Account("Mid.example", "m")};
    p.values.Domains = {"b.example", "a.example"};
    p.values.maxnrinonepass = 200;
    const int result = RunModal(
        [&] { return p.sheet.DoModal(); },
        [&](QWidget& window) {
            auto& accounts = Control<QListWidget>(window, 1010);
            auto& domains = Control<QListWidget>(window, 1008);
            // The switched-off alpha comes first even though '[' sorts after 'M' in byte order, so
            // the lines are not ordered by their plain text.
            EXPECT_EQ(ListLines(accounts),
                      (std::vector<std::string>{"[off] alpha.example / a", "Mid.example / m", "zeta.example / z"}));
            EXPECT_EQ(ListLines(domains), (std::vector<std::string>{"a.example", "b.example"}));
            EXPECT_EQ(Edit(window, 1032).text(), "200");

            // Without a selection Edit, Remove and On/Off do nothing.
            accounts.setCurrentRow(-1);
            Button(window, 1012).click();
            Button(window, 1013).click();
            Button(window, 1014).click();
            EXPECT_EQ(p.values.Accounts.size(), 3U);

            // On/Off removes the mark; the line loses its "[off] ".
            ASSERT_TRUE(SelectLine(accounts, "[off] alpha.example / a"));
            Button(window, 1014).click();
            // Accounts keeps its own order, where alpha is at index 1, while its line stays first
            // in the sorted list.
            EXPECT_EQ(p.values.Accounts[1].Server, "alpha.example");
            EXPECT_EQ(ListLines(accounts)[0], "alpha.example / a");

            // An edited account moves to the end of the list; its line stays where it sorts.
            ASSERT_TRUE(SelectLine(accounts, "zeta.example / z"));
            // Editing zeta, which is at index 0, removes it and appends it, so afterwards alpha is
            // first in Accounts. Its line is still last, because the list is sorted.
            ClickIntoModal(Button(window, 1012), [](QWidget& dialog) {
                EXPECT_EQ(dialog.windowTitle(), "POP3/IMAP account configuration");
                EXPECT_EQ(Edit(dialog, 1003).text(), "zeta.example");
                Edit(dialog, 1005).setText("2110");
                PressOk(dialog);
            });
            EXPECT_EQ(p.values.Accounts.back().Server, "zeta.example");
            EXPECT_EQ(p.values.Accounts.back().Port, 2110);
            EXPECT_EQ(p.values.Accounts.front().Server, "alpha.example");
            EXPECT_EQ(ListLines(accounts).back(), "zeta.example / z");

            // A double click opens the account too; Cancel changes nothing.
            const QRect mid = accounts.visualItemRect(accounts.item(1));
            QTest::mouseClick(accounts.viewport(), Qt::LeftButton, {}, mid.center());
            OpenModal([&] { QTest::mouseDClick(accounts.viewport(), Qt::LeftButton, {}, mid.center()); },
                      [](QWidget& dialog) {
                          EXPECT_EQ(Edit(dialog, 1003).text(), "Mid.example");
                          PressCancel(dialog);
                      });
            EXPECT_EQ(p.values.Accounts[1].Server, "Mid.example");

            // Add appends a new account from the defaults.
            ClickIntoModal(Button(window, 1011), [](QWidget& dialog) {
                EXPECT_EQ(Edit(dialog, 1005).text(), "110");
                EXPECT_TRUE(Control<QRadioButton>(dialog, 1029).isChecked()); // catch-all
                EXPECT_EQ(Edit(dialog, 1004).text(), "/");
                Edit(dialog, 1003).setText("new.example");
                PressOk(dialog);
            });
            ASSERT_EQ(p.values.Accounts.size(), 4U);
            EXPECT_EQ(p.values.Accounts.back().Server, "new.example");

            // Remove takes the selected account at once.
            ASSERT_TRUE(SelectLine(accounts, "Mid.example / m"));
            Button(window, 1013).click();
            EXPECT_EQ(p.values.Accounts.size(), 3U);
            EXPECT_FALSE(SelectLine(accounts, "Mid.example / m"));

            // Domains: entered through their dialog, stored cleaned; removed by selection.
            ClickIntoModal(Button(window, 1015), [](QWidget& dialog) {
                EXPECT_EQ(dialog.windowTitle(), "Add Domain");
                // The domain is cleaned as in AddDomain and the list is re-sorted, so
                // "@New.EXAMPLE*" shows as "new.example" after b.example.
                Edit(dialog, 1041).setText("@New.EXAMPLE*");
                PressOk(dialog);
            });
            EXPECT_EQ(ListLines(domains), (std::vector<std::string>{"a.example", "b.example", "new.example"}));
            ASSERT_TRUE(SelectLine(domains, "a.example"));
            Button(window, 1016).click();
            EXPECT_EQ(p.values.Domains, (std::vector<std::string>{"b.example", "new.example"}));

            // The pass limit must be a whole number.
            Edit(window, 1032).setText("many");
            PressOk(window);
            EXPECT_EQ(boxes.shown.size(), 1U);
            Edit(window, 1032).setText("500");
            PressOk(window);
        });
    EXPECT_EQ(result, kIdOk);
    EXPECT_EQ(p.values.maxnrinonepass, 500);
}

// The dialog is used on its own here: m_Account is set before DoModal and read back afterwards.
TEST(AccountsPageTest, AccountDialogSwitchesStandardPortsAndFollowsTheDisplayName)
{
    RecordingMessageBoxes boxes;
    Dia_POP3Setting dialog;
    dialog.m_Account = Account("pop.example", "alice");
    dialog.m_Account.Password = "s3cret";
    dialog.m_Account.Schedule_delay = 7;
    const int result = RunModal([&] { return dialog.DoModal(); },
                                [&](QWidget& window) {
                                    // Opening: the password is masked, the display name made up, the
                                    // interval 7 is no choice but stays in the edit field.
                                    EXPECT_EQ(Edit(window, 1007).echoMode(), QLineEdit::Password);
                                    EXPECT_EQ(Edit(window, 1007).text(), "s3cret");
                                    EXPECT_EQ(Edit(window, 1004).text(), "alice/pop.example");
                                    auto& delay = Control<QComboBox>(window, 1102);
                                    EXPECT_EQ(delay.count(), 9);
                                    EXPECT_EQ(delay.itemText(5), "10.");
                                    EXPECT_EQ(delay.itemData(5).toInt(), 10);
                                    // 7 is not in the delay list, so no item is selected, yet the
                                    // editable combo still shows "7.".
                                    EXPECT_EQ(delay.currentIndex(), -1);
                                    EXPECT_EQ(delay.currentText(), "7.");

                                    // A standard port follows the server type; any other stays.
                                    Control<QRadioButton>(window, 1078).click();
                                    EXPECT_EQ(Edit(window, 1005).text(), "993");
                                    Control<QRadioButton>(window, 1077).click();
                                    EXPECT_EQ(Edit(window, 1005).text(), "143");
                                    Edit(window, 1005).setText("2110");
                                    Control<QRadioButton>(window, 1076).click();
                                    EXPECT_EQ(Edit(window, 1005).text(), "2110");
                                    Edit(window, 1005).setText("110");
                                    Control<QRadioButton>(window, 1076).click();
                                    EXPECT_EQ(Edit(window, 1005).text(), "995");

                                    // Typing a new server: the display name follows each keystroke.
                                    QLineEdit& server = Edit(window, 1003);
                                    // selectAll makes the first keystroke replace the server, and
                                    // each following one updates the display name.
                                    server.selectAll();
                                    QTest::keyClicks(&server, "imap.ex");
                                    EXPECT_EQ(Edit(window, 1004).text(), "alice/imap.ex");
                                    QTest::keyClicks(&Edit(window, 1006), "2");
                                    EXPECT_EQ(Edit(window, 1004).text(), "alice2/imap.ex");
                                    // ...until the user words it otherwise.
                                    Edit(window, 1004).setText("Alice at home");
                                    QTest::keyClicks(&server, "ample");
                                    EXPECT_EQ(Edit(window, 1004).text(), "Alice at home");
                                    PressOk(window);
                                });
    EXPECT_EQ(result, kIdOk);
    EXPECT_TRUE(boxes.shown.empty());
    const POP3_IMAP_Properties& a = dialog.m_Account;
    EXPECT_EQ(a.Server, "imap.example");
    EXPECT_EQ(a.Username, "alice2");
    EXPECT_EQ(a.Displayname, "Alice at home");
    EXPECT_EQ(a.Port, 995);
    EXPECT_FALSE(a.IMAP_not_POP);
    EXPECT_TRUE(a.SSL);
    EXPECT_EQ(a.Password, "s3cret");
    EXPECT_EQ(a.Schedule_delay, 7);
}

// Distribute 1 opens the dialog as catch-all. The vector holds the forward address, the re-route
// box, the re-route address and the days, in that order. The clicks then walk through
// AccountEnablesFor's cases: checking re-route, choosing keep 2, switching to a single user, and
// leaving keep 2.
TEST(AccountsPageTest, AccountDialogEnablesFieldsByMailboxTypeAndKeepChoice)
{
    Dia_POP3Setting dialog;
    dialog.m_Account.Distribute = 1;
    RunModal([&] { return dialog.DoModal(); },
             [&](QWidget& window) {
                 auto enabled = [&window] {
                     return std::vector<bool>{Edit(window, 1008).isEnabled(),
                                              Control<QCheckBox>(window, 1031).isEnabled(),
                                              Edit(window, 1033).isEnabled(), Edit(window, 1032).isEnabled()};
                 };
                 EXPECT_EQ(enabled(), (std::vector<bool>{false, true, false, false}));
                 Control<QCheckBox>(window, 1031).click();
                 EXPECT_EQ(enabled(), (std::vector<bool>{false, true, true, false}));
                 Control<QRadioButton>(window, 1051).click();
                 EXPECT_EQ(enabled(), (std::vector<bool>{false, true, true, true}));
                 Control<QRadioButton>(window, 1030).click();
                 EXPECT_EQ(enabled(), (std::vector<bool>{true, false, false, true}));
                 Control<QRadioButton>(window, 1050).click();
                 EXPECT_EQ(enabled(), (std::vector<bool>{true, false, false, false}));
                 PressCancel(window);
             });
}

// From the cases, the timeout field takes 10 to 3600 and the port 1 to 65535. The days field takes
// whole numbers only, and the delay combo takes what ParseScheduleDelay accepts.
TEST(AccountsPageTest, AccountDialogChecksItsNumberFields)
{
    // Field, text, accepted; a refused text keeps the dialog open with one message.
    const struct {
        int field;
        const char* text;
        bool accepted;
    } cases[] = {
        {1009, "9", false},    {1009, "10", true},     {1009, "3600", true}, {1009, "3601", false},
        {1009, "", false},     {1005, "x", false},     {1005, "0", false},   {1005, "1", true},
        {1005, "65535", true}, {1005, "65536", false}, {1032, "3.5", false}, {1032, "0", true},
        {1102, "0", false},    {1102, "1", true},      {1102, "12.", true},  {1102, "abc", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.field) + " \"" + c.text + "\"");
        RecordingMessageBoxes boxes;
        Dia_POP3Setting dialog;
        const int result = RunModal([&] { return dialog.DoModal(); },
                                    [&](QWidget& window) {
                                        if (c.field == 1102)
                                            Control<QComboBox>(window, 1102).setEditText(c.text);
                                        else
                                            Edit(window, c.field).setText(c.text);
                                        PressOk(window);
                                        // After a refused OK the dialog must still be the active
                                        // modal widget; Cancel then ends it, so the result is
                                        // kIdCancel.
                                        if (!c.accepted) {
                                            EXPECT_EQ(QApplication::activeModalWidget(), &window);
                                            PressCancel(window);
                                        }
                                    });
        EXPECT_EQ(result, c.accepted ? kIdOk : kIdCancel);
        EXPECT_EQ(boxes.shown.size(), c.accepted ? 0U : 1U);
        // The timeout starts at 180, so after a refusal the account must still hold 180 and not
        // the refused text.
        if (c.field == 1009) { // nothing stored after a refusal
            EXPECT_EQ(dialog.m_Account.Timeout, c.accepted ? std::stoi(c.text) : 180);
        }
    }
}

TEST(AccountsPageTest, EditingEveryAccountAndPressingOkChangesNoSetting)
{
    // Each edit moves the first account to the end, so three edits of the
    // first one give the list in its old order.
    RecordingMessageBoxes boxes;
    Zelmor_Configuration settings = FullConfiguration(true, true);
    const auto before = DumpConfiguration(settings);
    // EditConfiguration's bool is turned into 1 or 0 so that RunModal can return it as an int.
    const bool ok = RunModal([&] { return EditConfiguration(settings) ? 1 : 0; },
                             [&](QWidget& window) {
                                 auto& tabs = *window.findChild<QTabWidget*>();
                                 tabs.setCurrentIndex(1);
                                 auto& accounts = Control<QListWidget>(window, 1010);
                                 for (int edit = 0; edit < 3; ++edit) {
                                     // Each item carries its index into Accounts as Qt::UserRole
                                     // data, so this finds the row of whatever account is first at
                                     // the moment.
                                     for (int line = 0; line < accounts.count(); ++line)
                                         if (accounts.item(line)->data(Qt::UserRole).toInt() == 0)
                                             accounts.setCurrentRow(line);
                                     ClickIntoModal(Button(window, 1012), PressOk);
                                 }
                                 tabs.setCurrentIndex(4); // Schedule
                                 PressOk(window);
                             }) == 1;
    EXPECT_TRUE(ok);
    // Three OK presses without changes must leave every member as it was, including the order of
    // the accounts.
    EXPECT_EQ(DumpConfiguration(settings), before);
    EXPECT_TRUE(boxes.shown.empty());
}

/*
 * Drives Dialog subclasses through RunModal. RunModal starts the modal call, and a callback
 * inspects and edits the open window, then leaves it. The tests check that DoDataExchange fills
 * the controls from the members on opening and stores every field only when all checks pass on OK.
 * A failed check keeps the dialog open with one message and focus on the field. Cancel, Escape and
 * the close box store nothing. Further tests cover the widening of dialogs and message boxes to
 * their titles, the wording of RangeMessage and how ParseWholeNumber reads text.
 */
#include "platform/ui/Dialog.h"
#include "platform/ui/Controls.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/RadioGroup.h"
#include "tests/platform/ui/support/GuiTest.h"
#include "ui_TestDialog.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <climits>

using platform::ui::DataExchange;
using platform::ui::FindControl;
using platform::ui::kIdCancel;
using platform::ui::kIdOk;

namespace {

// A dialog from a layout file with one binding of each kind.
class TestDialog : public platform::ui::Dialog {
public:
    // These starting values are what the controls must show on opening, and what must remain
    // whenever nothing is stored.
    std::string m_Name = "first";
    int m_Size = 2000;
    int m_Enabled = 1;
    // -1 selects no radio button, so both start unchecked. Checking the second button stores 1.
    int m_Choice = -1;
    // Counts OnCancel calls, so a test can check that each way of leaving cancels exactly once.
    int m_CancelCalls = 0;

protected:
    // The radio group is replaced before buttons are added, so a second CreateControls does not
    // keep the buttons of an earlier window.
    void CreateControls(QDialog& window) override
    {
        Ui::TestDialog().setupUi(&window);
        m_Radios = platform::ui::RadioGroup();
        m_Radios.Add(*FindControl<QRadioButton>(window, 1004));
        m_Radios.Add(*FindControl<QRadioButton>(window, 1005));
    }
    // The bindings are a text of at most 8 characters, a number from 100 to 100000 inclusive, a
    // check box and the radio group. Control ids 1001 to 1005 must match the layout file.
    void DoDataExchange(DataExchange& exchange) override
    {
        exchange.Text(*FindControl<QLineEdit>(*Window(), 1001), m_Name, 8);
        exchange.Number(*FindControl<QLineEdit>(*Window(), 1002), m_Size, 100, 100000);
        exchange.Check(*FindControl<QCheckBox>(*Window(), 1003), m_Enabled);
        exchange.Radio(m_Radios, m_Choice);
    }
    void OnCancel() override
    {
        ++m_CancelCalls;
        // Calling the base closes the dialog as cancelled. Without it the count would grow but the
        // dialog would stay open.
        Dialog::OnCancel();
    }

private:
    platform::ui::RadioGroup m_Radios;
};

// Dereferences the lookup, so the id must exist in the window.
QLineEdit& Edit(QWidget& window, int id)
{
    return *FindControl<QLineEdit>(window, id);
}

void SetField(QWidget& window, int id, const char* text)
{
    Edit(window, id).setText(text);
}

} // namespace

// Every field is changed before OK, and each one must be stored. " 100000 " also shows that spaces
// around a number are accepted and that the upper bound is inclusive.
TEST(DialogTest, LoadsMembersAndOkStoresEveryField)
{
    RecordingMessageBoxes boxes;
    TestDialog dialog;
    const int result = RunModal([&] { return dialog.DoModal(); },
                                [](QWidget& window) {
                                    EXPECT_EQ(Edit(window, 1001).text(), "first");
                                    EXPECT_EQ(Edit(window, 1002).text(), "2000");
                                    EXPECT_TRUE(FindControl<QCheckBox>(window, 1003)->isChecked());
                                    EXPECT_FALSE(FindControl<QRadioButton>(window, 1004)->isChecked());
                                    EXPECT_FALSE(FindControl<QRadioButton>(window, 1005)->isChecked());
                                    SetField(window, 1001, "second");
                                    SetField(window, 1002, " 100000 ");
                                    FindControl<QCheckBox>(window, 1003)->setChecked(false);
                                    FindControl<QRadioButton>(window, 1005)->setChecked(true);
                                    // The OK button is found by its object name "IDOK" from the
                                    // layout file.
                                    window.findChild<QPushButton*>("IDOK")->click();
                                });
    EXPECT_EQ(result, kIdOk);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(dialog.m_Name, "second");
    EXPECT_EQ(dialog.m_Size, 100000);
    EXPECT_EQ(dialog.m_Enabled, 0);
    EXPECT_EQ(dialog.m_Choice, 1);
}

// 99 is below the lower bound of 100, so OK is refused. The name and check box, though valid, are
// not stored either, because storing is all or nothing.
TEST(DialogTest, FailedCheckStoresNothingShowsOneMessageAndFocusesTheField)
{
    RecordingMessageBoxes boxes;
    TestDialog dialog;
    const int result = RunModal([&] { return dialog.DoModal(); },
                                [&](QWidget& window) {
                                    SetField(window, 1001, "changed");
                                    SetField(window, 1002, "99");
                                    FindControl<QCheckBox>(window, 1003)->setChecked(false);
                                    window.findChild<QPushButton*>("IDOK")->click();
                                    // Still open, nothing stored, the refused field has the focus.
                                    EXPECT_EQ(QApplication::activeModalWidget(), &window);
                                    EXPECT_EQ(dialog.m_Name, "first");
                                    EXPECT_EQ(dialog.m_Enabled, 1);
                                    EXPECT_EQ(window.focusWidget(), &Edit(window, 1002));
                                    ASSERT_EQ(boxes.shown.size(), 1U);
                                    // The message uses RangeMessage wording, and its caption is
                                    // the dialog's title.
                                    EXPECT_EQ(boxes.shown[0].text, "Please enter a whole number from 100 to 100000.");
                                    EXPECT_EQ(boxes.shown[0].caption, "Test Dialog");
                                    // The second OK passes. No second message appears, and all
                                    // fields, including the earlier name change, are stored.
                                    SetField(window, 1002, "100");
                                    window.findChild<QPushButton*>("IDOK")->click();
                                });
    EXPECT_EQ(result, kIdOk);
    EXPECT_EQ(boxes.shown.size(), 1U);
    EXPECT_EQ(dialog.m_Name, "changed");
    EXPECT_EQ(dialog.m_Size, 100);
}

TEST(DialogTest, EnterTriggersTheDefaultButton)
{
    RecordingMessageBoxes boxes;
    TestDialog dialog;
    const int result = RunModal([&] { return dialog.DoModal(); },
                                [](QWidget& window) {
                                    // Return goes to the default button, which must be OK for the
                                    // typed name to be stored.
                                    EXPECT_TRUE(window.findChild<QPushButton*>("IDOK")->isDefault());
                                    SetField(window, 1001, "entered");
                                    QTest::keyClick(&window, Qt::Key_Return);
                                });
    EXPECT_EQ(result, kIdOk);
    EXPECT_EQ(dialog.m_Name, "entered");
}

TEST(DialogTest, CancelEscapeAndCloseBoxCancelAndStoreNothing)
{
    // Each way of leaving runs on a new dialog, so the cancel count and name are checked from
    // their starting values.
    const std::vector<std::pair<const char*, std::function<void(QWidget&)>>> ways = {
        {"Cancel button", [](QWidget& w) { w.findChild<QPushButton*>("IDCANCEL")->click(); }},
        {"Escape", [](QWidget& w) { QTest::keyClick(&w, Qt::Key_Escape); }},
        {"close box", [](QWidget& w) { w.close(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.first);
        const std::function<void(QWidget&)>& leave = way.second;
        TestDialog dialog;
        const int result = RunModal([&] { return dialog.DoModal(); },
                                    [&leave](QWidget& window) {
                                        SetField(window, 1001, "dropped");
                                        leave(window);
                                    });
        // All three ways must end as kIdCancel with one OnCancel call, leaving the edited name
        // unstored.
        EXPECT_EQ(result, kIdCancel);
        EXPECT_EQ(dialog.m_CancelCalls, 1);
        EXPECT_EQ(dialog.m_Name, "first");
    }
}

// A dialog narrower than its title is widened, so that the title bar shows
// the whole title beside its icon and buttons (at least 100 pixels).
TEST(DialogTest, ANarrowDialogIsAsWideAsItsTitle)
{
    // The only control is an edit box in a layout, so the dialog's natural width is far less than
    // its title's.
    class Narrow : public platform::ui::Dialog {
    protected:
        void CreateControls(QDialog& window) override
        {
            window.setWindowTitle("Automatic domain name replacement of a long title");
            (new QVBoxLayout(&window))->addWidget(new QLineEdit(&window));
        }
    } dialog;
    RunModal([&] { return dialog.DoModal(); },
             [](QWidget& window) {
                 // The window must be wider than the title text plus 100 pixels, which leaves room
                 // for the title bar's icon and buttons.
                 EXPECT_GT(window.width(), window.fontMetrics().horizontalAdvance(window.windowTitle()) + 100);
                 // Focus is placed in the edit box before Escape, so the key reaches the dialog
                 // through a child as it would for a user.
                 window.findChild<QLineEdit*>()->setFocus();
                 QTest::keyClick(&window, Qt::Key_Escape);
             });
}

// The same for a message box, whose text is shorter than its title (Qt leaves
// it 50 pixels beside its title, which a title bar's buttons take up).
TEST(DialogTest, AMessageBoxIsAsWideAsItsTitle)
{
    const std::string title = "POP3/IMAP account configuration of a long title";
    const int result = RunModal(
        [&] {
            // A null parent shows the box on its own. "No." is much shorter than the title, so
            // only the title can set the width.
            return platform::ui::ShowMessageBox(nullptr, "No.", title, platform::ui::MessageIcon::Warning,
                                                platform::ui::MessageButtons::Ok);
        },
        [&](QWidget& box) {
            EXPECT_EQ(box.windowTitle().toStdString(), title);
            EXPECT_GT(box.width(), box.fontMetrics().horizontalAdvance(box.windowTitle()) + 100);
            QTest::keyClick(&box, Qt::Key_Return);
        });
    // Return presses the box's only button, Ok, which gives kResultOk.
    EXPECT_EQ(result, platform::ui::kResultOk);
}

TEST(DialogTest, RangeMessagesLeaveOutTheEndsOfTheNumberRange)
{
    // INT_MAX as the upper bound and INT_MIN as the lower bound count as no bound, so the message
    // states only the bounds that remain.
    EXPECT_EQ(platform::ui::RangeMessage(1, 65535), "Please enter a whole number from 1 to 65535.");
    EXPECT_EQ(platform::ui::RangeMessage(0, INT_MAX), "Please enter a whole number of 0 or more.");
    EXPECT_EQ(platform::ui::RangeMessage(INT_MIN, 10), "Please enter a whole number of 10 or less.");
    EXPECT_EQ(platform::ui::RangeMessage(INT_MIN, INT_MAX), "Please enter a whole number.");
}

TEST(DialogTest, WholeNumbersAreReadWithRangeChecks)
{
    struct Case {
        const char* text;
        std::optional<int> number;
    };
    // Spaces around the digits and a leading + or - are accepted. 2147483648 is one past INT_MAX
    // and gives nothing. An empty text, inner spaces, trailing letters, hexadecimal and a doubled
    // sign are all refused.
    const Case cases[] = {
        {"0", 0},
        {"42", 42},
        {" 42 ", 42},
        {"+7", 7},
        {"-12", -12},
        {"2147483647", 2147483647},
        {"2147483648", std::nullopt},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"12a", std::nullopt},
        {"1 2", std::nullopt},
        {"0x10", std::nullopt},
        {"--1", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::ui::ParseWholeNumber(c.text), c.number) << "'" << c.text << "'";
}

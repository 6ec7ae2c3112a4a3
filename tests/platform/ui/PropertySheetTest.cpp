/*
 * Tests PropertySheet through RunModal, which runs the modal loop and acts inside it. Each page is
 * set up only when its tab is first shown. Leaving a page, or pressing OK, runs its data exchange,
 * and a refusal keeps that page shown with a message box. OK and Cancel reach only the pages that
 * were set up. Other tests check the focus order, the letters given to field labels and that the
 * sheet's size follows the shown page.
 */
#include "platform/ui/PropertySheet.h"
#include "platform/ui/Dialog.h"
#include "tests/platform/ui/support/GuiTest.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <vector>

using platform::ui::DataExchange;
using platform::ui::kIdCancel;
using platform::ui::kIdOk;
using platform::ui::PropertyPage;
using platform::ui::PropertySheet;

namespace {

// A page with one number field (10 to 20) that counts its hooks.
class CountingPage : public PropertyPage {
public:
    explicit CountingPage(const char* caption) : PropertyPage(caption) {}

    // Starts at 15, inside the 10 to 20 range, so a page that is never shown or whose input is
    // refused is seen to keep 15.
    int m_Value = 15;
    int m_Inits = 0;
    int m_OkCalls = 0;
    int m_CancelCalls = 0;
    // Null until CreateControls runs, so a test may touch it only after the page was shown.
    QLineEdit* m_Edit = nullptr;

protected:
    void CreateControls(QWidget& page) override
    {
        m_Edit = new QLineEdit(&page);
        m_Edit->setObjectName("IDC_1000");
        (new QVBoxLayout(&page))->addWidget(m_Edit);
    }
    void OnInitDialog() override
    {
        ++m_Inits;
        // Counts the call and still runs the base class's own init step.
        PropertyPage::OnInitDialog();
    }
    // Binds the field to m_Value within 10 to 20: "21" and "abc" are refused with one message box
    // each, while "11" and "20" are stored.
    void DoDataExchange(DataExchange& exchange) override { exchange.Number(*m_Edit, m_Value, 10, 20); }
    // OnOK and OnCancel only count their calls, so a test can see which pages each one reached.
    void OnOK() override { ++m_OkCalls; }
    void OnCancel() override { ++m_CancelCalls; }
};

// The pages are declared before the sheet, so members are destroyed in reverse order and the sheet
// goes first while its pages still exist.
struct ThreePages {
    CountingPage first{"First"};
    CountingPage second{"Second"};
    CountingPage third{"Third"};
    PropertySheet sheet{"Sheet"};

    ThreePages()
    {
        // The order of AddPage gives the tab indices: first 0, second 1, third 2.
        sheet.AddPage(first);
        sheet.AddPage(second);
        sheet.AddPage(third);
    }
};

// Dereferences the first QTabWidget found, so the sheet must hold one.
QTabWidget& Tabs(QWidget& window)
{
    return *window.findChild<QTabWidget*>();
}

// Finds a button by object name, "IDOK" or "IDCANCEL" in these tests; a missing one would be a
// null dereference.
QPushButton& Button(QWidget& window, const char* name)
{
    return *window.findChild<QPushButton*>(name);
}

} // namespace

TEST(PropertySheetTest, PagesAreSetUpWhenFirstShownAndOkReachesOnlyThose)
{
    RecordingMessageBoxes boxes;
    ThreePages p;
    const int result = RunModal([&] { return p.sheet.DoModal(); },
                                [&](QWidget& window) {
                                    EXPECT_EQ(window.windowTitle(), "Sheet");
                                    EXPECT_EQ(p.sheet.GetActiveIndex(), 0);
                                    EXPECT_EQ(p.first.m_Inits, 1);
                                    EXPECT_EQ(p.second.m_Inits, 0);
                                    EXPECT_FALSE(p.second.IsSetUp());
                                    // Showing the second tab for the first time sets that page up;
                                    // switching away and back at 147 and 148 leaves its count at
                                    // 1.
                                    Tabs(window).setCurrentIndex(1);
                                    EXPECT_EQ(p.second.m_Inits, 1);
                                    Tabs(window).setCurrentIndex(0);
                                    Tabs(window).setCurrentIndex(1);
                                    EXPECT_EQ(p.second.m_Inits, 1); // set up once only
                                    p.second.m_Edit->setText("11");
                                    Button(window, "IDOK").click();
                                });
    EXPECT_EQ(result, kIdOk);
    EXPECT_EQ(p.first.m_OkCalls, 1);
    EXPECT_EQ(p.second.m_OkCalls, 1);
    // The third page was never shown, so OK neither sets it up nor calls its OnOK.
    EXPECT_EQ(p.third.m_OkCalls, 0);
    EXPECT_EQ(p.third.m_Inits, 0);
    EXPECT_EQ(p.second.m_Value, 11);
    EXPECT_EQ(p.third.m_Value, 15);  // never shown: keeps its member
    EXPECT_FALSE(p.first.IsSetUp()); // controls are gone with the sheet
}

TEST(PropertySheetTest, APageThatRefusesToBeLeftStaysShownWithTheFocus)
{
    RecordingMessageBoxes boxes;
    ThreePages p;
    RunModal([&] { return p.sheet.DoModal(); },
             [&](QWidget& window) {
                 p.first.m_Edit->setText("21");
                 // "21" is above 20, so the switch is refused: the tab goes back to 0, the focus
                 // returns to the field and one box is shown.
                 Tabs(window).setCurrentIndex(2); // a click on the third tab
                 EXPECT_EQ(Tabs(window).currentIndex(), 0);
                 EXPECT_EQ(p.sheet.GetActiveIndex(), 0);
                 EXPECT_EQ(p.third.m_Inits, 0);
                 EXPECT_EQ(window.focusWidget(), p.first.m_Edit);
                 EXPECT_EQ(boxes.shown.size(), 1U);
                 // Asking from code is refused the same way and shows a second box.
                 EXPECT_FALSE(p.sheet.SetActivePage(1));
                 EXPECT_EQ(boxes.shown.size(), 2U);
                 p.first.m_Edit->setText("20");
                 // 20 is the upper bound and is accepted, so the switch goes through and sets the
                 // third page up.
                 EXPECT_TRUE(p.sheet.SetActivePage(2));
                 EXPECT_EQ(Tabs(window).currentIndex(), 2);
                 EXPECT_EQ(p.third.m_Inits, 1);
                 Button(window, "IDCANCEL").click();
             });
    EXPECT_EQ(boxes.shown.size(), 2U);
    // The value was stored on leaving the first page; Cancel afterwards shows no box and leaves it
    // as it was.
    EXPECT_EQ(p.first.m_Value, 20); // stored when the page was left
}

TEST(PropertySheetTest, OkOnARefusingPageStoresNothingAndKeepsTheSheetOpen)
{
    RecordingMessageBoxes boxes;
    ThreePages p;
    const int result = RunModal([&] { return p.sheet.DoModal(); },
                                [&](QWidget& window) {
                                    p.first.m_Edit->setText("abc");
                                    Button(window, "IDOK").click();
                                    // OK with a refused value keeps the sheet as the active modal
                                    // window.
                                    EXPECT_EQ(QApplication::activeModalWidget(), &window);
                                    EXPECT_EQ(p.first.m_OkCalls, 0);
                                    EXPECT_EQ(p.first.m_Value, 15);
                                    EXPECT_EQ(boxes.shown.size(), 1U);
                                    // Escape cancels the sheet; only the first page was set up, so
                                    // only it gets OnCancel.
                                    QTest::keyClick(&window, Qt::Key_Escape);
                                });
    EXPECT_EQ(result, kIdCancel);
    EXPECT_EQ(p.first.m_Value, 15);
    EXPECT_EQ(p.first.m_CancelCalls, 1);
    EXPECT_EQ(p.second.m_CancelCalls, 0);
}

TEST(PropertySheetTest, HasOkAndCancelButNoApply)
{
    ThreePages p;
    RunModal([&] { return p.sheet.DoModal(); },
             [&](QWidget& window) {
                 const QList<QPushButton*> buttons = window.findChildren<QPushButton*>();
                 // Exactly two push buttons: the pages add none here, and there is no Apply.
                 ASSERT_EQ(buttons.size(), 2);
                 EXPECT_NE(window.findChild<QPushButton*>("IDOK"), nullptr);
                 EXPECT_NE(window.findChild<QPushButton*>("IDCANCEL"), nullptr);
                 window.close();
             });
}

namespace {

// A page laid out as a form: labels in the first column of a grid, fields in
// the second, a remark after a field, and a label that names no field.
class FormPage : public PropertyPage {
public:
    FormPage() : PropertyPage("Form") {}

    QLineEdit* m_Server = nullptr;
    QLineEdit* m_Size = nullptr;
    QLineEdit* m_Port = nullptr;
    QLabel* m_ServerLabel = nullptr;
    QLabel* m_SizeLabel = nullptr;
    QLabel* m_PortLabel = nullptr;
    QLabel* m_Remark = nullptr;
    QLabel* m_Heading = nullptr;

protected:
    void CreateControls(QWidget& page) override
    {
        auto* grid = new QGridLayout(&page);
        m_Heading = new QLabel("Access:", &page); // a heading: nothing beside it
        grid->addWidget(m_Heading, 0, 0);
        // Puts a label in column 0 and its field in column 1 of the given row, the pattern the
        // sheet uses to pair labels with fields.
        const auto row = [&](int number, const char* caption, QLabel*& label, QLineEdit*& field) {
            label = new QLabel(caption, &page);
            field = new QLineEdit(&page);
            grid->addWidget(label, number, 0);
            grid->addWidget(field, number, 1);
        };
        row(1, "Server:", m_ServerLabel, m_Server);
        row(2, "Size:", m_SizeLabel, m_Size); // S is taken by the server's label
        m_Remark = new QLabel("(in bytes):", &page);
        grid->addWidget(m_Remark, 2, 2); // a remark after its field: nothing after it
        row(3, "Port:", m_PortLabel, m_Port);
        (new QPushButton("&Probe", &page))->setObjectName("probe"); // P is taken
        // Placed in row 4 under the fields, so in the expected order it comes right after the Port
        // field.
        grid->addWidget(page.findChild<QPushButton*>("probe"), 4, 1);
    }
};

} // namespace

// The sheet opens with the focus in the first field, not on the tab bar; Tab
// goes through the fields as laid out, then OK and Cancel; each field label
// gets a letter that is not taken and the field beside it as buddy.
TEST(PropertySheetTest, KeyboardStartsInTheFirstFieldEndsWithOkAndCancelAndLabelsHaveLetters)
{
    FormPage form;
    CountingPage second{"Second"};
    PropertySheet sheet("Sheet");
    sheet.AddPage(form);
    sheet.AddPage(second);
    RunModal([&] { return sheet.DoModal(); },
             [&](QWidget& window) {
                 EXPECT_EQ(window.focusWidget(), form.m_Server);
                 std::vector<QWidget*> order{window.focusWidget()};
                 // Five Tab presses after the starting field gather six widgets: three fields, the
                 // probe button, OK and Cancel.
                 for (int i = 0; i < 5; ++i) {
                     QTest::keyClick(order.back(), Qt::Key_Tab);
                     order.push_back(window.focusWidget());
                 }
                 const std::vector<QWidget*> expected{form.m_Server,
                                                      form.m_Size,
                                                      form.m_Port,
                                                      window.findChild<QPushButton*>("probe"),
                                                      &Button(window, "IDOK"),
                                                      &Button(window, "IDCANCEL")};
                 EXPECT_EQ(order, expected);
                 // A page set up later puts its fields before OK and Cancel too.
                 Tabs(window).setCurrentIndex(1);
                 second.m_Edit->setFocus();
                 // The second page was set up only at 288, yet Tab from its field still leads
                 // straight to OK.
                 QTest::keyClick(second.m_Edit, Qt::Key_Tab);
                 EXPECT_EQ(window.focusWidget(), &Button(window, "IDOK"));

                 EXPECT_EQ(form.m_ServerLabel->text(), "&Server:");
                 EXPECT_EQ(form.m_ServerLabel->buddy(), form.m_Server);
                 // S is taken by "Server", so "Size" gets its next letter, i.
                 EXPECT_EQ(form.m_SizeLabel->text(), "S&ize:");
                 EXPECT_EQ(form.m_SizeLabel->buddy(), form.m_Size);
                 EXPECT_EQ(form.m_PortLabel->text(), "P&ort:"); // "&Probe" took the P
                 // The remark and the heading have no field beside them, so they get no letter.
                 EXPECT_EQ(form.m_Remark->text(), "(in bytes):");
                 EXPECT_EQ(form.m_Heading->text(), "Access:");
                 Button(window, "IDCANCEL").click();
             });
}

// The sheet fits the shown page: it grows for a large page and shrinks again
// when a small one is shown.
TEST(PropertySheetTest, TheSheetGrowsAndShrinksWithTheShownPage)
{
    class LargePage : public PropertyPage {
    public:
        LargePage() : PropertyPage("Large") {}

    protected:
        void CreateControls(QWidget& page) override
        {
            auto* edit = new QLineEdit(&page);
            // A minimum of 900 by 600 forces the sheet above the sheet's size for the small page.
            edit->setMinimumSize(900, 600);
            (new QVBoxLayout(&page))->addWidget(edit);
        }
    };
    CountingPage small{"Small"};
    LargePage large;
    PropertySheet sheet("Sheet");
    sheet.AddPage(small);
    sheet.AddPage(large);
    RunModal([&] { return sheet.DoModal(); },
             [&](QWidget& window) {
                 const QSize first = window.size();
                 Tabs(window).setCurrentIndex(1);
                 EXPECT_GT(window.width(), 900);
                 EXPECT_GT(window.height(), 600);
                 Tabs(window).setCurrentIndex(0);
                 // Back on the small page, the sheet returns to exactly the size it opened with.
                 EXPECT_EQ(window.size(), first);
                 Button(window, "IDCANCEL").click();
             });
}

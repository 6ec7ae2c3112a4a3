/*
 * Drives the time and date edits through real key, clipboard and drag events, showing that every
 * way of changing the text passes through the mask. CTimeEdit shows hours and minutes with '_' as
 * the prompt for an empty digit. The tests check that letters are dropped, the colon is filled in,
 * Delete and Ctrl+K do nothing, pasted text is filtered, cut only copies and drops are refused.
 * Texts that fit the mask but are no real time or date read back as invalid values. TimeDialog
 * binds an edit to m_Time with DDX_Time, so the last test can show that OK with an impossible hour
 * keeps the dialog open and stores nothing.
 */
#include "configui/controls/CMaskEdit.h"
#include "platform/ui/Dialog.h"
#include "tests/platform/ui/support/GuiTest.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// A dialog that reads one time through the time edit's binding.
class TimeDialog : public platform::ui::Dialog {
public:
    // The bound value: it fills the edit when the dialog opens and is written back only when the
    // exchange on OK succeeds.
    QTime m_Time;
    CTimeEdit* m_Edit = nullptr;

protected:
    void CreateControls(QDialog& window) override
    {
        auto* layout = new QVBoxLayout(&window);
        m_Edit = new CTimeEdit(&window);
        layout->addWidget(m_Edit);
        auto* ok = new QPushButton("OK", &window);
        // The object name lets the test find this button with findChild and click it.
        ok->setObjectName("IDOK");
        layout->addWidget(ok);
    }
    void DoDataExchange(platform::ui::DataExchange& exchange) override { DDX_Time(exchange, *m_Edit, m_Time); }
};

} // namespace

TEST(CMaskEditTest, TypedKeysGoThroughTheMaskAndDeleteDoesNothing)
{
    CTimeEdit edit;
    edit.show();
    // For "0a830" the letter a is dropped and the colon is inserted after two digits, giving 08:30
    // with the caret at 5, after the last character.
    QTest::keyClicks(&edit, "0a830");
    EXPECT_EQ(edit.text(), "08:30");
    EXPECT_EQ(edit.cursorPosition(), 5);
    // Backspace puts the prompt back in the last minute digit and moves the caret to 4 instead of
    // shortening the text.
    QTest::keyClick(&edit, Qt::Key_Backspace);
    EXPECT_EQ(edit.text(), "08:3_");
    EXPECT_EQ(edit.cursorPosition(), 4);
    QTest::keyClick(&edit, Qt::Key_Home);
    // Delete at the start and Ctrl+K would both remove masked characters, so both are swallowed
    // and the text stays 08:3_.
    QTest::keyClick(&edit, Qt::Key_Delete);
    QTest::keyClick(&edit, Qt::Key_K, Qt::ControlModifier); // delete to the end of the line
    EXPECT_EQ(edit.text(), "08:3_");
    QTest::keyClick(&edit, Qt::Key_End);
    // Left from the end lands on the prompt at position 4, where typing 5 overwrites it and
    // completes a valid time.
    QTest::keyClick(&edit, Qt::Key_Left);
    QTest::keyClicks(&edit, "5");
    EXPECT_EQ(edit.text(), "08:35");
    EXPECT_EQ(edit.GetTime(), QTime(8, 35));
}

TEST(CMaskEditTest, PasteGoesThroughTheMaskAndDropsAndCutsChangeNothing)
{
    CTimeEdit edit;
    edit.show();
    QApplication::clipboard()->setText("1a2345");
    QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit.text(), "12:34"); // the letter and the sixth character dropped

    edit.selectAll();
    QTest::keyClick(&edit, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(edit.text(), "12:34");
    EXPECT_EQ(QApplication::clipboard()->text(), "12:34"); // cut only copies

    QMimeData dropped;
    dropped.setText("99:99");
    // The drag is refused when it enters, and a drop sent anyway still leaves the text unchanged.
    QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&edit, &enter);
    EXPECT_FALSE(enter.isAccepted());
    QDropEvent drop(QPointF(1, 1), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&edit, &drop);
    EXPECT_EQ(edit.text(), "12:34");
}

TEST(CMaskEditTest, TimesAndDatesThatPassTheMaskButAreNoneReadAsInvalid)
{
    struct Case {
        const char* text;
        QTime time;
    };
    // 24:00 and 49:30 pass the digit mask but are not valid times, and a text with a prompt left
    // in or an empty text also reads as an invalid QTime.
    const Case times[] = {{"00:00", QTime(0, 0)}, {"23:59", QTime(23, 59)}, {"24:00", QTime()},
                          {"49:30", QTime()},     {"08:3_", QTime()},       {"", QTime()}};
    CTimeEdit timeEdit;
    for (const Case& c : times) {
        timeEdit.SetText(c.text);
        EXPECT_EQ(timeEdit.GetTime(), c.time) << c.text;
    }
    CDateEdit dateEdit;
    // 31 February fits the day, month and year pattern but is no date, while 29 February 2020 is
    // valid because 2020 is a leap year and survives a round trip.
    dateEdit.SetText("31/02/2020");
    EXPECT_FALSE(dateEdit.GetDate().isValid());
    dateEdit.SetDate(QDate(2020, 2, 29));
    EXPECT_EQ(dateEdit.text(), "29/02/2020");
    EXPECT_EQ(dateEdit.GetDate(), QDate(2020, 2, 29));
    // An invalid QTime is written as an empty text, not as prompts.
    timeEdit.SetTime(QTime());
    EXPECT_EQ(timeEdit.text(), "");
}

TEST(CMaskEditTest, ADialogRefusesAnHourAbove23AndStoresNothing)
{
    RecordingMessageBoxes boxes;
    TimeDialog dialog;
    dialog.m_Time = QTime(7, 0);
    const int result = RunModal([&] { return dialog.DoModal(); },
                                [&](QWidget& window) {
                                    EXPECT_EQ(dialog.m_Edit->text(), "07:00");
                                    // Typing from position 0 overwrites the existing digits, so
                                    // 07:00 becomes 49:30.
                                    dialog.m_Edit->setCursorPosition(0);
                                    QTest::keyClicks(dialog.m_Edit, "4930");
                                    EXPECT_EQ(dialog.m_Edit->text(), "49:30");
                                    window.findChild<QPushButton*>("IDOK")->click();
                                    // The failed check keeps the dialog modal, leaves m_Time at
                                    // 07:00, shows one message box and returns focus to the edit.
                                    EXPECT_EQ(QApplication::activeModalWidget(), &window);
                                    EXPECT_EQ(dialog.m_Time, QTime(7, 0));
                                    ASSERT_EQ(boxes.shown.size(), 1U);
                                    EXPECT_EQ(window.focusWidget(), dialog.m_Edit);
                                    dialog.m_Edit->setCursorPosition(0);
                                    // Overwriting the hours with 23 gives 23:30, which passes, so
                                    // this OK closes the dialog with kIdOk and stores the time.
                                    QTest::keyClicks(dialog.m_Edit, "23");
                                    window.findChild<QPushButton*>("IDOK")->click();
                                });
    EXPECT_EQ(result, platform::ui::kIdOk);
    EXPECT_EQ(dialog.m_Time, QTime(23, 30));
}

/*
 * Drives the schedule page as a user would, with the page shown alone in a property sheet.
 * RunModal is given the call that shows the sheet and a callback that gets the open window; the
 * callback finds controls by numeric id, types and clicks. ClickIntoModal does the same for the
 * time dialogs the page's buttons open. Once the sheet closes, the tests check what the page wrote
 * back into SchedulePageValues. RecordingMessageBoxes collects the message boxes shown, so each
 * refused input is seen as one more recorded box.
 */
#include "configui/schedule/Prop_Schedule.h"
#include "platform/ui/Dialog.h"
#include "tests/configui/NestedModal.h"
#include "tests/platform/ui/support/GuiTest.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

using platform::ui::kIdOk;

namespace {

// Clicks the button whose object name is "IDOK"; the window must contain one.
void PressOk(QWidget& window)
{
    window.findChild<QPushButton*>("IDOK")->click();
}

void PressCancel(QWidget& window)
{
    window.findChild<QPushButton*>("IDCANCEL")->click();
}

// Short form for the line edits the tests read most, found by control id.
QLineEdit& Edit(const QWidget& window, int id)
{
    return Control<QLineEdit>(window, id);
}

// Types `keys` into a time edit as a user would, through its mask.
void TypeTime(const QWidget& dialog, int id, const char* keys)
{
    // Focus comes first so the key clicks go to this edit; they are sent one at a time through the
    // input mask, so "0830" ends as "08:30".
    QLineEdit& edit = Edit(dialog, id);
    edit.setFocus();
    QTest::keyClicks(&edit, keys);
}

// The page alone in a sheet.
struct SchedulePage {
    SchedulePageValues values;
    // Declared after values, so the page is constructed on values that already exist; the sheet
    // gets this one page in the constructor.
    Prop_Schedule page{"Schedule", values};
    platform::ui::PropertySheet sheet{"Sheet"};
    SchedulePage() { sheet.AddPage(page); }
};

} // namespace

TEST(SchedulePageTest, IntervalIsClampedWhenShownAndWhenTaken)
{
    // Stored value, typed text -> value after OK; a text that is no whole number is refused.
    const struct {
        int stored;
        const char* shownAs;
        const char* typed;
        int taken;
        bool refused;
    } cases[] = {
        {20000, "10000", nullptr, 10000, false},
        {-5, "0", nullptr, 0, false},
        {30, "30", "20000", 10000, false},
        {30, "30", "-5", 0, false},
        {30, "30", "0", 0, false},
        {30, "30", "10000", 10000, false},
        {30, "30", "10001", 10000, false},
        {30, "30", "ten", 30, true},
    };
    // Each case gets a fresh page and box recorder. A refused text keeps the sheet open after OK,
    // so Cancel closes it and the stored 30 stays.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.stored) + " " + (c.typed ? c.typed : "-"));
        RecordingMessageBoxes boxes;
        SchedulePage p;
        // Set before DoModal so the page opens with it; 20000 and -5 already show clamped as 10000
        // and 0 before anything is typed.
        p.values.Schedule_Waittime = c.stored;
        RunModal([&] { return p.sheet.DoModal(); },
                 [&](QWidget& window) {
                     EXPECT_EQ(Edit(window, 1040).text(), c.shownAs);
                     if (c.typed)
                         Edit(window, 1040).setText(c.typed);
                     PressOk(window);
                     if (c.refused)
                         PressCancel(window);
                 });
        // Out-of-range numbers are clamped silently; only the text that is no number shows a box.
        EXPECT_EQ(p.values.Schedule_Waittime, c.taken);
        EXPECT_EQ(boxes.shown.size(), c.refused ? 1U : 0U);
    }
}

TEST(SchedulePageTest, ModesEnableTheirControlsAndTheListIsEditedThroughTheTimeDialogs)
{
    RecordingMessageBoxes boxes;
    SchedulePage p;
    // Starts in mode 0 with two entries out of order; the list is expected to show them sorted.
    p.values.Schedule_Mode = 0;
    p.values.ScheduleTimes = {{6, 23, 5}, {0, 7, 30}};
    const int result =
        RunModal([&] { return p.sheet.DoModal(); },
                 [&](QWidget& window) {
                     auto& list = Control<QListWidget>(window, 1017);
                     // Enabled state of the interval edit, the list, Add (1018) and Remove All
                     // (1021), in that order.
                     auto enabled = [&] {
                         return std::vector<bool>{Edit(window, 1040).isEnabled(), list.isEnabled(),
                                                  Control<QPushButton>(window, 1018).isEnabled(),
                                                  Control<QPushButton>(window, 1021).isEnabled()};
                     };
                     EXPECT_EQ(ListLines(list), (std::vector<std::string>{"Monday,    07:30", "Sunday,    23:05"}));
                     EXPECT_EQ(enabled(), (std::vector<bool>{true, false, false, false}));
                     // Choosing the second mode turns the interval edit off and the list and its
                     // buttons on.
                     Control<QRadioButton>(window, 1039).click();
                     EXPECT_EQ(enabled(), (std::vector<bool>{false, true, true, true}));

                     // Add: Monday and Friday at 08:30, typed digit by digit.
                     ClickIntoModal(Control<QPushButton>(window, 1018), [](QWidget& dialog) {
                         EXPECT_EQ(dialog.windowTitle(), "Add Scheduled Retrieval Time");
                         EXPECT_EQ(Edit(dialog, 1042).text(), "");
                         // 1029 and 1033 are the Monday and Friday boxes, as the lines after OK
                         // show.
                         Control<QCheckBox>(dialog, 1029).setChecked(true);
                         Control<QCheckBox>(dialog, 1033).setChecked(true);
                         TypeTime(dialog, 1042, "0830");
                         EXPECT_EQ(Edit(dialog, 1042).text(), "08:30");
                         PressOk(dialog);
                     });
                     EXPECT_EQ(ListLines(list), (std::vector<std::string>{"Monday,    07:30", "Monday,    08:30",
                                                                          "Friday,    08:30", "Sunday,    23:05"}));

                     // A time the mask lets through but that is no time is refused.
                     ClickIntoModal(Control<QPushButton>(window, 1018), [&](QWidget& dialog) {
                         Control<QCheckBox>(dialog, 1029).setChecked(true);
                         // 45:00 fits the mask's digit places but is no time of day; OK shows a
                         // box and leaves the dialog open, so Cancel closes it and the list keeps
                         // 4 lines.
                         TypeTime(dialog, 1042, "4500");
                         PressOk(dialog);
                         EXPECT_EQ(boxes.shown.size(), 1U);
                         PressCancel(dialog);
                     });
                     EXPECT_EQ(list.count(), 4);

                     // Add Multiple: a step of 0 is refused; every 30 minutes from 08:00 to 09:00 on Tuesday.
                     ClickIntoModal(Control<QPushButton>(window, 1019), [&](QWidget& dialog) {
                         // The step edit opens at 0, so the first OK is refused with the second
                         // box and the dialog stays the active modal; with 30 the series 08:00,
                         // 08:30, 09:00 is added for Tuesday (1030).
                         EXPECT_EQ(Edit(dialog, 1045).text(), "0");
                         Control<QCheckBox>(dialog, 1030).setChecked(true);
                         TypeTime(dialog, 1043, "0800");
                         TypeTime(dialog, 1044, "0900");
                         PressOk(dialog);
                         EXPECT_EQ(boxes.shown.size(), 2U);
                         EXPECT_EQ(QApplication::activeModalWidget(), &dialog);
                         Edit(dialog, 1045).setText("30");
                         PressOk(dialog);
                     });
                     EXPECT_EQ(ListLines(list),
                               (std::vector<std::string>{"Monday,    07:30", "Monday,    08:30", "Tuesday,   08:00",
                                                         "Tuesday,   08:30", "Tuesday,   09:00", "Friday,    08:30",
                                                         "Sunday,    23:05"}));

                     // A double click removes the entry clicked; Remove the selected one.
                     const QPoint fourth = list.visualItemRect(list.item(3)).center();
                     // The single click makes row 3, Tuesday 08:30 in the sorted list, current;
                     // the double click then removes it, leaving 6 lines.
                     QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, fourth);
                     QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, fourth);
                     EXPECT_FALSE(SelectLine(list, "Tuesday,   08:30"));
                     // With no current row, Remove (1020) changes nothing.
                     list.setCurrentRow(-1);
                     Control<QPushButton>(window, 1020).click(); // no selection: nothing
                     EXPECT_EQ(list.count(), 6);
                     ASSERT_TRUE(SelectLine(list, "Sunday,    23:05"));
                     Control<QPushButton>(window, 1020).click();
                     EXPECT_EQ(list.count(), 5);
                     PressOk(window);
                 });
    // After OK the page stores mode 1 and the edited list in sorted order; the total of two boxes
    // shows no other input was refused.
    EXPECT_EQ(result, kIdOk);
    EXPECT_EQ(boxes.shown.size(), 2U);
    EXPECT_EQ(p.values.Schedule_Mode, 1);
    std::vector<std::string> stored;
    for (const Scheduletime& time : p.values.ScheduleTimes)
        stored.push_back(time.ToText());
    EXPECT_EQ(stored, (std::vector<std::string>{"Monday,    07:30", "Monday,    08:30", "Tuesday,   08:00",
                                                "Tuesday,   09:00", "Friday,    08:30"}));
}

TEST(SchedulePageTest, RemoveAllEmptiesTheList)
{
    SchedulePage p;
    // Mode 1 so the list and Remove All are enabled; the check after OK shows the stored list is
    // emptied too, not just the widget.
    p.values.Schedule_Mode = 1;
    p.values.ScheduleTimes = {{0, 1, 0}, {1, 2, 0}};
    RunModal([&] { return p.sheet.DoModal(); },
             [&](QWidget& window) {
                 Control<QPushButton>(window, 1021).click();
                 EXPECT_EQ(Control<QListWidget>(window, 1017).count(), 0);
                 PressOk(window);
             });
    EXPECT_TRUE(p.values.ScheduleTimes.empty());
}

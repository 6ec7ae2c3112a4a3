/*
 * Tests the spam page inside a property sheet, and the word-list dialog. ScriptedSpamPage stands
 * in for the word-list dialog by recording its title and returning a set list and answer.
 * ScriptedListedit answers the file choices with a set path, so no step opens a file dialog. The
 * checks read both the controls and the values objects, to tell what was shown from what was
 * stored.
 */
#include "configui/spam/Dia_Listedit.h"
#include "configui/spam/Prop_Spam.h"
#include "platform/ui/Controls.h"
#include "tests/platform/ui/support/GuiTest.h"
#include "tests/support/TempDir.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include <gtest/gtest.h>

#include <fstream>

using platform::ui::FindControl;
using platform::ui::kIdCancel;
using platform::ui::kIdOk;

namespace {

void Click(QWidget& window, int id)
{
    FindControl<QAbstractButton>(window, id)->click();
}

std::string LabelText(QWidget& window, int id)
{
    return FindControl<QLabel>(window, id)->text().toStdString();
}

std::vector<std::string> Lines(QWidget& window, int id)
{
    const QListWidget& list = *FindControl<QListWidget>(window, id);
    std::vector<std::string> lines;
    for (int i = 0; i < list.count(); ++i)
        lines.push_back(list.item(i)->text().toStdString());
    return lines;
}

void PressOk(QWidget& window)
{
    window.findChild<QAbstractButton*>(platform::ui::kOkButtonName)->click();
}

void PressCancel(QWidget& window)
{
    window.findChild<QAbstractButton*>(platform::ui::kCancelButtonName)->click();
}

// Clicks `buttonId`, which opens a nested modal dialog, and runs `script` on that dialog.
void OpenAndRun(QWidget& window, int buttonId, const std::function<void(QWidget&)>& script)
{
    RunModal(
        [&] {
            Click(window, buttonId);
            return 0;
        },
        script);
}

// Reads the stored zones rather than the list control, so it tells what the page wrote into
// `values`.
std::vector<std::string> ZoneNames(const SpamPageValues& values)
{
    std::vector<std::string> names;
    for (const Spamserver_Properties& zone : values.Spamservers)
        names.push_back(zone.ZoneName);
    return names;
}

// The page with the word-list dialog replaced by a scripted answer.
class ScriptedSpamPage : public Prop_Spam {
public:
    using Prop_Spam::Prop_Spam;

    int answer = kIdCancel;
    std::vector<std::string> newList;
    std::vector<std::string> titles;

protected:
    // Records the title and puts newList into the dialog whatever the answer, so a Cancel answer
    // shows whether the page throws the dialog's list away.
    int RunWordListDialog(Dia_Listedit& dialog) override
    {
        titles.push_back(dialog.m_strTitle);
        dialog.m_List = newList;
        return answer;
    }
};

// The word-list dialog with the file dialogs replaced by fixed answers.
class ScriptedListedit : public Dia_Listedit {
public:
    // An empty value acts as a cancelled file choice.
    std::optional<std::string> file;

protected:
    std::optional<std::string> ChooseImportFile() override { return file; }
    std::optional<std::string> ChooseExportFile() override { return file; }
};

} // namespace

TEST(SpamPageTest, LabelsCountZonesMoveToTheEndWordListsComeBackOnlyAfterOk)
{
    SpamPageValues values;
    values.Antispam_Mode = 7; // no button
    // The label counts come from these sizes: 3 whitelist senders and 5 attachment names, while
    // the mail-text list is empty.
    values.Spamservers = {{"a"}, {"b"}, {"c"}};
    values.Whitelist.Sender = {"x", "y", "z"};
    values.Blacklist.Attachementname = {"1", "2", "3", "4", "5"};
    ScriptedSpamPage page("Spam", values);
    platform::ui::PropertySheet sheet("Zelmor Configuration");
    sheet.AddPage(page);
    RunModal([&] { return sheet.DoModal(); },
             [&](QWidget& window) {
                 EXPECT_EQ(LabelText(window, 1062), "Sender [3]");
                 EXPECT_EQ(LabelText(window, 1124), "Words in Mail Text[0]");
                 EXPECT_EQ(LabelText(window, 1131), "Name of Attachement [5]");
                 // Antispam_Mode 7 matches none of these buttons, so none is checked; after OK the
                 // page stores -1.
                 for (const int id : {1004, 1050, 1051})
                     EXPECT_FALSE(FindControl<QAbstractButton>(window, id)->isChecked());

                 // Change b to d: shown a, c, d and stored a, c, d; an operator typed meanwhile stays.
                 FindControl<QLineEdit>(window, 1054)->setText("typed@firma.example");
                 FindControl<QListWidget>(window, 1008)->setCurrentRow(1);
                 OpenAndRun(window, 1059, [](QWidget& zone) {
                     EXPECT_EQ(FindControl<QLineEdit>(zone, 1057)->text(), "b");
                     FindControl<QLineEdit>(zone, 1057)->setText("d");
                     PressOk(zone);
                 });
                 // The changed zone moves to the end: both shown and stored as a, c, d rather than
                 // a, d, c.
                 EXPECT_EQ(Lines(window, 1008), (std::vector<std::string>{"a", "c", "d"}));
                 EXPECT_EQ(ZoneNames(values), (std::vector<std::string>{"a", "c", "d"}));
                 EXPECT_EQ(FindControl<QLineEdit>(window, 1054)->text(), "typed@firma.example");
                 // A dialog opened from 1015 and closed with Cancel changes no zone.
                 OpenAndRun(window, 1015, PressCancel);
                 EXPECT_EQ(ZoneNames(values), (std::vector<std::string>{"a", "c", "d"}));

                 // The blacklist's sender list: Cancel keeps it, OK replaces it; the whitelist's stays.
                 page.newList = {"new"};
                 Click(window, 1126);
                 // The answer is still kIdCancel, so the page keeps the old, empty blacklist list
                 // although the dialog's list was set.
                 EXPECT_TRUE(values.Blacklist.Sender.empty());
                 page.answer = kIdOk;
                 Click(window, 1126);
                 EXPECT_EQ(values.Blacklist.Sender, std::vector<std::string>{"new"});
                 // Only the blacklist's count label changes, to 1; the whitelist's keeps its 3.
                 EXPECT_EQ(LabelText(window, 1128), "Sender [1]");
                 EXPECT_EQ(LabelText(window, 1062), "Sender [3]");
                 // Both dialogs got the label text without its count as their title.
                 EXPECT_EQ(page.titles, (std::vector<std::string>{"Sender", "Sender"}));
                 PressOk(window);
             });
    EXPECT_EQ(values.Antispam_Mode, -1);
    // The operator text typed before the zone change survives to the stored value, so reloading
    // the zone list did not undo it.
    EXPECT_EQ(values.Spam_Operator, "typed@firma.example");
    EXPECT_EQ(values.Whitelist.Sender, (std::vector<std::string>{"x", "y", "z"}));
}

TEST(WordListDialogTest, ImportReplacesRemoveTakesSelectedCancelledOrFailedImportKeeps)
{
    RecordingMessageBoxes boxes;
    TempDir dir;
    // A UTF-8 mark, spaces around a word, an empty line and CR LF line ends, all of which the
    // import strips or skips.
    std::ofstream(dir / "words.txt", std::ios::binary) << "\xEF\xBB\xBF  spam  \r\n\r\noffer\r\ncasino\r\n";
    ScriptedListedit dialog;
    dialog.m_List = {"kept"};
    dialog.m_strTitle = "Words in Subject";
    const int result =
        RunModal([&] { return dialog.DoModal(); },
                 [&](QWidget& window) {
                     EXPECT_EQ(LabelText(window, 1094), "Words in Subject");
                     // No file is chosen yet, so nothing changes and no message box is shown.
                     Click(window, 1098); // the file choice is cancelled
                     EXPECT_EQ(dialog.m_List, std::vector<std::string>{"kept"});
                     // A missing file leaves the list as it was and gives the one failure box
                     // checked at the end.
                     dialog.file = dir / "missing.txt";
                     Click(window, 1098);
                     EXPECT_EQ(dialog.m_List, std::vector<std::string>{"kept"});
                     dialog.file = dir / "words.txt";
                     Click(window, 1098);
                     EXPECT_EQ(dialog.m_List, (std::vector<std::string>{"spam", "offer", "casino"}));
                     // The list keeps the file's order while the control shows the entries sorted.
                     EXPECT_EQ(Lines(window, 1095), (std::vector<std::string>{"casino", "offer", "spam"}));

                     // Two selected lines go in one step.
                     QListWidget& list = *FindControl<QListWidget>(window, 1095);
                     // Rows 0 and 2 are casino and spam in the sorted view; both leave m_List,
                     // whose order differs, leaving offer.
                     list.item(0)->setSelected(true);
                     list.item(2)->setSelected(true);
                     Click(window, 1002);
                     EXPECT_EQ(dialog.m_List, std::vector<std::string>{"offer"});

                     OpenAndRun(window, 1014, [](QWidget& add) {
                         EXPECT_EQ(add.windowTitle(), "Add");
                         PressOk(add); // an empty entry is taken
                     });
                     dialog.file = dir / "export.txt";
                     // Export writes m_List in its order, each entry followed by CR LF, so the
                     // empty entry becomes an empty line: offer, CR LF, CR LF.
                     Click(window, 1099);
                     PressCancel(window);
                 });
    // Cancel gives kIdCancel, yet m_List keeps every change made in the dialog, as the checks
    // during the run already saw it change.
    EXPECT_EQ(result, kIdCancel);
    EXPECT_EQ(dialog.m_List, (std::vector<std::string>{"offer", ""}));
    std::ifstream exported(dir / "export.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(exported), {}), "offer\r\n\r\n");
    ASSERT_EQ(boxes.shown.size(), 1U);
    EXPECT_EQ(boxes.shown[0].caption, "Failure");
    EXPECT_NE(boxes.shown[0].text.find("missing.txt could not be read"), std::string::npos);
}

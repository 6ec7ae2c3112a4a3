// The whole sheet with values that no control of the pages can show.

#include "configui/ConfigurationSheet.h"
#include "tests/config/ConfigTestSupport.h"
#include "tests/configui/SheetTestSupport.h"
#include "tests/platform/ui/support/GuiTest.h"

#include "platform/ui/Controls.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

TEST(ConfigurationPagesTest, EveryPageOpenedThenOkKeepsValuesThatNoControlCanShow)
{
    RecordingMessageBoxes boxes;
    // Both flags true makes the sheet include the VESTRAL and Kels.Wor pages as well.
    Zelmor_Configuration settings = FullConfiguration(true, true);
    settings.DialupEntries.clear();           // dial-up chosen on a machine without entries
    settings.React_on_Exchange_Err2 = 3;      // no entry in its box
    settings.Enable_Antivirus = 1;            // hidden button
    settings.External_source_IP = "10.9.8.7"; // not an address of this machine
    settings.DU_Connection = "";
    settings.Internal_source_IP = "";
    // The dump taken before the run is compared after OK, so any value that a page rewrote while
    // loading or saving would show as a difference.
    const auto before = DumpConfiguration(settings);
    // RunModal runs the first callable, which opens the sheet modally, and runs the second on its
    // window; the result is 1 only when EditConfiguration returned true.
    const int result = RunModal([&] { return EditConfiguration(settings) ? 1 : 0; },
                                [](QWidget& window) {
                                    auto& tabs = *window.findChild<QTabWidget*>();
                                    // Making each tab current in turn shows every page, so every
                                    // page's loading and saving code runs before OK.
                                    for (int i = 0; i < tabs.count(); ++i)
                                        tabs.setCurrentIndex(i);
                                    window.findChild<QPushButton*>("IDOK")->click();
                                });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(DumpConfiguration(settings), before);
    // No message box may appear, so none of the values above counts as an error when OK is
    // pressed.
    EXPECT_TRUE(boxes.shown.empty());
}

TEST(ConfigurationPagesTest, EveryControlShowsTheSettingItIsBoundTo)
{
    // Two fields of one kind bound the wrong way round would still come back
    // unchanged; here each control shows its own setting of FullConfiguration.
    const struct {
        const char* tab;
        int id;
        const char* text;
    } texts[] = {
        {"General", 1011, "postmaster@firma.example"},
        {"General", 1012, "4321"},
        {"Exchange", 1009, "exchange.firma.example"},
        {"Exchange", 1010, "2525"},
        {"Exchange", 1011, "301"},
        {"Exchange", 1091, "Delete Email"},
        {"Exchange", 1092, ""},
        {"Exchange", 1093, "Move to BADMAIL"},
        {"Connection", 1051, "Provider"},
        {"Connection", 1053, "dialuser"},
        {"Connection", 1054, "dialpw"},
        {"Connection", 1056, "9"},
        {"Connection", 1032, "proxy.firma.example"},
        {"Connection", 1033, "3128"},
        {"Connection", 1034, "px"},
        {"Connection", 1035, "pxpw"},
        {"Connection", 1038, "ftpproxy.firma.example"},
        {"Connection", 1039, "2121"},
        {"Antivirus", 1032, "virus@firma.example"},
        {"Archive", 1100, "/srv/archive"},
        {"Advanced", 1032, "^start"},
        {"Advanced", 1033, "end$"},
        {"Advanced", 1081, "192.0.2.10"},
        {"Advanced", 1077, "Automatic"},
        {"VESTRAL", 1032, "notify@firma.example"},
        {"VESTRAL", 1033, "P1"},
        {"VESTRAL", 1103, "P2"},
        {"VESTRAL", 1104, "P3"},
    };
    // The expected states mix checked and unchecked buttons, so a control left at its default
    // would fail at least one of them.
    const struct {
        const char* tab;
        int id;
        bool checked;
    } buttons[] = {
        {"General", 1004, false},   {"General", 1005, true},    {"Connection", 1049, false}, {"Connection", 1050, true},
        {"Connection", 1052, true}, {"Connection", 1055, true}, {"Connection", 1057, true},  {"Connection", 1031, true},
        {"Connection", 1037, true}, {"Antivirus", 1039, true},  {"Antivirus", 1042, true},   {"Antivirus", 1005, true},
        {"Antivirus", 1050, false}, {"Archive", 1042, true},    {"Archive", 1034, false},    {"Advanced", 1035, false},
        {"Advanced", 1036, true},   {"Advanced", 1037, true},   {"Advanced", 1090, true},    {"Advanced", 1091, true},
        {"VESTRAL", 1031, true},    {"Kels.Wor", 1031, false},
    };
    RecordingMessageBoxes boxes;
    Zelmor_Configuration settings = FullConfiguration(true, true);
    RunModal([&] { return EditConfiguration(settings) ? 1 : 0; },
             [&](QWidget& window) {
                 auto& tabs = *window.findChild<QTabWidget*>();
                 // show makes the tab with the given caption current and returns that page; with
                 // no matching caption, the current tab is left as it was and its page is
                 // returned.
                 auto show = [&tabs](const char* caption) -> QWidget& {
                     for (int i = 0; i < tabs.count(); ++i)
                         if (tabs.tabText(i) == caption)
                             tabs.setCurrentIndex(i);
                     return *tabs.currentWidget();
                 };
                 for (const auto& t : texts) {
                     QWidget& page = show(t.tab);
                     QString shown;
                     // A field is looked for first as a line edit, then as a combo box whose
                     // current text is compared; if neither exists, the failure is reported and an
                     // empty text is compared.
                     if (auto* edit = platform::ui::FindControl<QLineEdit>(page, t.id))
                         shown = edit->text();
                     else if (auto* box = platform::ui::FindControl<QComboBox>(page, t.id))
                         shown = box->currentText();
                     else
                         ADD_FAILURE() << t.tab << " has no field " << t.id;
                     EXPECT_EQ(shown.toStdString(), t.text) << t.tab << " " << t.id;
                 }
                 for (const auto& b : buttons) {
                     const auto* button = platform::ui::FindControl<QAbstractButton>(show(b.tab), b.id);
                     ASSERT_NE(button, nullptr) << b.tab << " " << b.id;
                     EXPECT_EQ(button->isChecked(), b.checked) << b.tab << " " << b.id;
                 }
                 // Closing the window ends the modal run without OK, so nothing read here is
                 // written back.
                 window.close();
             });
    EXPECT_TRUE(boxes.shown.empty());
}

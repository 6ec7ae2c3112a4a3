// The whole sheet with values that no control of the pages can show.

#include "configui/ConfigurationSheet.h"
#include "tests/config/ConfigTestSupport.h"
#include "tests/configui/SheetTestSupport.h"
#include "tests/platform/ui/support/GuiTest.h"

#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

TEST(ConfigurationPagesTest, EveryPageOpenedThenOkKeepsValuesThatNoControlCanShow)
{
    RecordingMessageBoxes boxes;
    Zelmor_Configuration settings = FullConfiguration(true, true);
    settings.DialupEntries.clear();           // dial-up chosen on a machine without entries
    settings.React_on_Exchange_Err2 = 3;      // no entry in its box
    settings.Enable_Antivirus = 1;            // hidden button
    settings.External_source_IP = "10.9.8.7"; // not an address of this machine
    settings.DU_Connection = "";
    settings.Internal_source_IP = "";
    const auto before = DumpConfiguration(settings);
    const int result = RunModal([&] { return EditConfiguration(settings) ? 1 : 0; },
                                [](QWidget& window) {
                                    auto& tabs = *window.findChild<QTabWidget*>();
                                    for (int i = 0; i < tabs.count(); ++i)
                                        tabs.setCurrentIndex(i);
                                    window.findChild<QPushButton*>("IDOK")->click();
                                });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(DumpConfiguration(settings), before);
    EXPECT_TRUE(boxes.shown.empty());
}

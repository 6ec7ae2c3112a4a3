#include "configui/ConfigurationSheet.h"
#include "common/ktRegistryHelpers.h"
#include "platform/ui/Dialog.h"
#include "tests/config/ConfigTestSupport.h"
#include "tests/configui/SheetTestSupport.h"
#include "tests/platform/ui/support/GuiTest.h"

#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

std::vector<std::string> TabCaptions(QWidget& window)
{
    std::vector<std::string> captions;
    const QTabWidget& tabs = *window.findChild<QTabWidget*>();
    for (int i = 0; i < tabs.count(); ++i)
        captions.push_back(tabs.tabText(i).toStdString());
    return captions;
}

void PressOk(QWidget& window)
{
    window.findChild<QPushButton*>("IDOK")->click();
}

// Opens every tab, then presses OK.
void VisitEveryTabAndPressOk(QWidget& window)
{
    auto& tabs = *window.findChild<QTabWidget*>();
    for (int i = 0; i < tabs.count(); ++i)
        tabs.setCurrentIndex(i);
    PressOk(window);
}

} // namespace

TEST(ConfigurationSheetTest, TabsFollowTheFeatureFlags)
{
    const std::vector<std::string> always = {"General",   "POP3/IMAP", "Exchange", "Connection", "Schedule",
                                             "Antivirus", "Rules",     "Spam",     "Archive",    "Advanced"};
    struct Case {
        bool vestral;
        bool kelsworth;
        std::vector<std::string> extra;
    };
    const Case cases[] = {{false, false, {}},
                          {true, false, {"VESTRAL"}},
                          {false, true, {"Kels.Wor"}},
                          {true, true, {"VESTRAL", "Kels.Wor"}}};
    for (const Case& c : cases) {
        SheetValues values = SheetValues::CopyIn(FullConfiguration(c.vestral, c.kelsworth));
        ConfigurationSheet sheet(values);
        std::vector<std::string> expected = always;
        expected.insert(expected.end(), c.extra.begin(), c.extra.end());
        RunModal([&] { return sheet.DoModal(); },
                 [&](QWidget& window) {
                     EXPECT_EQ(window.windowTitle(), "Zelmor Configuration");
                     EXPECT_EQ(TabCaptions(window), expected);
                     window.close();
                 });
    }
}

TEST(ConfigurationSheetTest, OkAloneOrAfterVisitingEveryTabChangesNothingAndCancelNeither)
{
    RecordingMessageBoxes boxes;
    const std::pair<const char*, std::function<void(QWidget&)>> ways[] = {
        {"OK on the first tab", PressOk},
        {"every tab, then OK", VisitEveryTabAndPressOk},
        {"Cancel", [](QWidget& window) { QTest::keyClick(&window, Qt::Key_Escape); }},
    };
    for (const auto& [name, leave] : ways) {
        SCOPED_TRACE(name);
        Zelmor_Configuration settings = FullConfiguration(true, true);
        const auto before = DumpConfiguration(settings);
        const bool ok = RunModal([&] { return EditConfiguration(settings) ? 1 : 0; }, leave) == 1;
        EXPECT_EQ(ok, std::string(name) != "Cancel");
        EXPECT_EQ(DumpConfiguration(settings), before);
    }
    EXPECT_TRUE(boxes.shown.empty());
}

TEST(ConfigurationSheetTest, PostmasterWithoutAtIsWarnedOnceAndKept)
{
    const std::pair<const char*, bool> cases[] = {
        {"", true}, {"postmaster", true}, {"@", false}, {"postmaster@firma.example", false}};
    for (const auto& [postmaster, warned] : cases) {
        SCOPED_TRACE(postmaster);
        RecordingMessageBoxes boxes;
        Zelmor_Configuration settings = FullConfiguration(false, false);
        settings.Postmaster = postmaster;
        RunModal([&] { return EditConfiguration(settings) ? 1 : 0; }, PressOk);
        EXPECT_EQ(settings.Postmaster, postmaster);
        ASSERT_EQ(boxes.shown.size(), warned ? 1U : 0U);
        if (warned) {
            EXPECT_EQ(boxes.shown[0].caption, "Configuration incomplete");
            EXPECT_EQ(boxes.shown[0].text.substr(0, 66),
                      "The POSTMASTER setting on the GENERAL tab seems to be incomplete.\n");
            EXPECT_EQ(boxes.shown[0].icon, platform::ui::MessageIcon::Warning);
        }
    }
}

class SetupModeSheetTest : public ConfigTest {};

TEST_F(SetupModeSheetTest, OkSavesEveryStoredSettingAsItWasWithoutAReloadRequest)
{
    RecordingMessageBoxes boxes;
    Zelmor_Configuration stored = FullConfiguration(false, false);
    ASSERT_TRUE(stored.SaveConfiguration());
    Zelmor_Configuration loaded;
    ASSERT_TRUE(loaded.LoadConfiguration());
    const auto before = DumpStoredMembers(loaded);

    Zelmor_Configuration app;
    SetRegDWORD("Zelmor", "General", "Updated", 1); // the load clears it
    EXPECT_EQ(RunModal([&] { return EditConfigurationInSetupMode(app) ? 1 : 0; }, PressOk), 1);
    EXPECT_EQ(GetRegDWORD("Zelmor", "General", "Updated", 7), 0U);

    Zelmor_Configuration after;
    ASSERT_TRUE(after.LoadConfiguration());
    EXPECT_EQ(DumpStoredMembers(after), before);
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(SetupModeSheetTest, CancelLeavesTheStoreAsItWas)
{
    Zelmor_Configuration stored = FullConfiguration(false, false);
    ASSERT_TRUE(stored.SaveConfiguration());
    Zelmor_Configuration app;
    EXPECT_EQ(RunModal([&] { return EditConfigurationInSetupMode(app) ? 1 : 0; },
                       [&](QWidget& window) {
                           app.Postmaster = "changed behind the sheet";
                           window.close();
                       }),
              0);
    Zelmor_Configuration after;
    ASSERT_TRUE(after.LoadConfiguration());
    EXPECT_EQ(after.Postmaster, "postmaster@firma.example");
}

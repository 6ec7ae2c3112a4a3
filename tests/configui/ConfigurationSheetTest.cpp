/*
 * Tests the whole configuration sheet: which tabs the feature flags add, that OK and Cancel leave
 * values unchanged, the postmaster warning, the check run on changed values when OK is pressed
 * with the sheet opened again on a refusal, and the setup mode that reads from and writes to the
 * store. Each test drives the modal sheet either through RunModal or through a polling QTimer that
 * scripts whichever modal widget is active. RecordingMessageBoxes collects every message box
 * instead of showing it, so the tests can count and read them. The helpers find the tab widget,
 * select tabs by caption and click the button named IDOK.
 */
#include "configui/ConfigurationSheet.h"
#include "common/ktRegistryHelpers.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"
#include "tests/config/ConfigTestSupport.h"
#include "tests/configui/SheetTestSupport.h"
#include "tests/platform/ui/support/GuiTest.h"
#include "tests/support/CurrentFolder.h"
#include "tests/support/ProgramFolderForTest.h"

#include "tests/support/TempDir.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// Returns the tab captions in the order the tab widget shows them.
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
    // The OK button is found by its object name IDOK.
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
    // These ten tabs appear for every flag combination, in this order; the optional tabs are
    // expected after them, VESTRAL before Kels.Wor.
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
        // The sheet is built here from SheetValues copied out of the configuration, not through
        // EditConfiguration, so only the tab set is under test.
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
    // Three ways of leaving the sheet; Escape acts as Cancel.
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
        // EditConfiguration returns true for both OK ways and false for Cancel.
        EXPECT_EQ(ok, std::string(name) != "Cancel");
        // In all three ways the configuration must dump exactly as before.
        EXPECT_EQ(DumpConfiguration(settings), before);
    }
    EXPECT_TRUE(boxes.shown.empty());
}

TEST(ConfigurationSheetTest, PostmasterWithoutAtIsWarnedOnceAndKept)
{
    // Only a postmaster without an '@' is warned about: the empty text and "postmaster" are, while
    // a lone "@" is not.
    const std::pair<const char*, bool> cases[] = {
        {"", true}, {"postmaster", true}, {"@", false}, {"postmaster@firma.example", false}};
    for (const auto& [postmaster, warned] : cases) {
        SCOPED_TRACE(postmaster);
        RecordingMessageBoxes boxes;
        Zelmor_Configuration settings = FullConfiguration(false, false);
        settings.Postmaster = postmaster;
        RunModal([&] { return EditConfiguration(settings) ? 1 : 0; }, PressOk);
        // The warning does not block OK, and the value is kept as typed.
        EXPECT_EQ(settings.Postmaster, postmaster);
        ASSERT_EQ(boxes.shown.size(), warned ? 1U : 0U);
        if (warned) {
            EXPECT_EQ(boxes.shown[0].caption, "Configuration incomplete");
            // Only the first line of the warning text is compared.
            EXPECT_EQ(boxes.shown[0].text.substr(0, 66),
                      "The POSTMASTER setting on the GENERAL tab seems to be incomplete.\n");
            EXPECT_EQ(boxes.shown[0].icon, platform::ui::MessageIcon::Warning);
        }
    }
}

// Makes the tab with the given caption current; an unknown caption leaves the current tab as it
// was.
void ShowTab(QWidget& sheet, const char* caption)
{
    auto& tabs = *sheet.findChild<QTabWidget*>();
    for (int i = 0; i < tabs.count(); ++i)
        if (tabs.tabText(i) == caption)
            tabs.setCurrentIndex(i);
}

// The text of the line edit `id` on the tab `caption`, replaced by `typed`.
std::string TypeOnTab(QWidget& sheet, const char* caption, int id, const std::string& typed)
{
    ShowTab(sheet, caption);
    auto* edit = platform::ui::FindControl<QLineEdit>(sheet, id);
    // A missing control returns a marker text instead of failing, so it shows up in the compared
    // results.
    if (edit == nullptr)
        return "(no control)";
    // The text from before typing is returned, which is how a reopened sheet's shown values are
    // recorded.
    std::string shown = edit->text().toStdString();
    edit->setText(QString::fromStdString(typed));
    return shown;
}

// OK checks what the edit changed as the service checks an upload, on every
// page; a refusal opens the sheet again with every edit. Values the edit
// left alone pass through, those no page shows included.
TEST(ConfigurationSheetTest, ChangedValuesAreCheckedAsTheServiceDoesAndARefusalKeepsTheEdits)
{
    constexpr int kPostmaster = 1011;
    constexpr int kArchiveFolder = 1100;
    const struct {
        const char* archive;
        bool refused;
    } cases[] = {{"/srv/archive", false}, {"archive-rel", true}, {"/srv/../etc", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        RecordingMessageBoxes boxes;
        Zelmor_Configuration settings = FullConfiguration(false, false);
        settings.In_SMTP_Port = 0;        // never shown
        settings.FTPProxyPort = 0;        // hidden on the Connection page
        settings.Schedule_Waittime = -25; // on a page left unopened
        // Collects the postmaster and folder that a reopened sheet showed, before they are typed
        // over.
        std::vector<std::pair<std::string, std::string>> reopened;
        int openings = 0;
        // EditConfiguration blocks in its modal loop, so the test acts through a timer that fires
        // inside that loop every 10 ms.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* sheet = QApplication::activeModalWidget();
            // The "seen" property marks a sheet widget that has already been scripted, so each
            // opening is handled exactly once.
            if (sheet == nullptr || sheet->property("seen").toBool())
                return;
            sheet->setProperty("seen", true);
            // The first opening types the edits under test; any later opening records what it
            // shows and types a valid folder, so the loop ends.
            if (++openings == 1) {
                TypeOnTab(*sheet, "General", kPostmaster, "edited@firma.example");
                TypeOnTab(*sheet, "Archive", kArchiveFolder, c.archive);
            } else {
                reopened.emplace_back(TypeOnTab(*sheet, "General", kPostmaster, "edited@firma.example"),
                                      TypeOnTab(*sheet, "Archive", kArchiveFolder, "/srv/archive"));
            }
            PressOk(*sheet);
        });
        poll.start(10);
        // EditConfiguration still returns true after a refusal, once the reopened sheet is
        // accepted.
        EXPECT_TRUE(EditConfiguration(settings));
        poll.stop();

        EXPECT_EQ(openings, c.refused ? 2 : 1);
        ASSERT_EQ(boxes.shown.size(), c.refused ? 1U : 0U);
        if (c.refused) {
            // The refusal names the setting as section and key, Archive\ArchiveFolder.
            EXPECT_NE(boxes.shown[0].text.find("Archive\\ArchiveFolder must be"), std::string::npos)
                << boxes.shown[0].text;
            EXPECT_NE(boxes.shown[0].text.find("opens again"), std::string::npos);
            EXPECT_EQ(reopened,
                      (std::vector<std::pair<std::string, std::string>>{{"edited@firma.example", c.archive}}));
        }
        // Both edits end up stored, while the three fields that were never edited keep their
        // values, even values such as port 0 and a negative wait time: only changed values are
        // checked.
        EXPECT_EQ(settings.Postmaster, "edited@firma.example");
        EXPECT_EQ(settings.ArchiveFolder, "/srv/archive");
        EXPECT_EQ(settings.In_SMTP_Port, 0);
        EXPECT_EQ(settings.FTPProxyPort, 0);
        EXPECT_EQ(settings.Schedule_Waittime, -25);
    }
}

// A source address typed on the Advanced page must be one of the machine's
// addresses that the settings list; a refusal opens the sheet again with it.
TEST(ConfigurationSheetTest, ATypedSourceAddressMustBeOneOfTheMachine)
{
    constexpr int kExternalAddress = 1081;
    RecordingMessageBoxes boxes;
    Zelmor_Configuration settings = FullConfiguration(false, false); // the machine has 192.0.2.10
    // The first address is not one of the machine's and is refused; the second, "Automatic", is
    // accepted.
    const char* const typed[] = {"10.99.99.99", "Automatic"};
    std::vector<std::string> shown;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* sheet = QApplication::activeModalWidget();
        if (sheet == nullptr || sheet->property("seen").toBool())
            return;
        sheet->setProperty("seen", true);
        // A third opening would mean a further refusal, so Cancel ends the loop instead of leaving
        // the test stuck; EditConfiguration would then return false.
        if (shown.size() == std::size(typed)) { // opened once too often
            sheet->findChild<QPushButton*>("IDCANCEL")->click();
            return;
        }
        ShowTab(*sheet, "Advanced");
        auto* box = platform::ui::FindControl<QComboBox>(*sheet, kExternalAddress);
        ASSERT_NE(box, nullptr);
        shown.push_back(box->currentText().toStdString());
        box->setEditText(typed[shown.size() - 1]);
        PressOk(*sheet);
    });
    poll.start(10);
    EXPECT_TRUE(EditConfiguration(settings));
    poll.stop();

    EXPECT_EQ(shown, (std::vector<std::string>{"192.0.2.10", "10.99.99.99"}));
    ASSERT_EQ(boxes.shown.size(), 1U);
    // The refusal lists the accepted words and every address the settings give for the machine,
    // loopback included.
    EXPECT_NE(boxes.shown[0].text.find("Advanced\\External_source_IP must be \"Default\", \"Automatic\" or an "
                                       "address of this machine (127.0.0.1, 192.0.2.10)."),
              std::string::npos)
        << boxes.shown[0].text;
    EXPECT_EQ(settings.External_source_IP, "Automatic");
}

// ConfigTest supplies the m_Work folder used below; the setup-mode tests read and write the store
// through it.
class SetupModeSheetTest : public ConfigTest {};

TEST_F(SetupModeSheetTest, OkSavesEveryStoredSettingAsItWasAndAsksTheServiceToReload)
{
    RecordingMessageBoxes boxes;
    Zelmor_Configuration stored = FullConfiguration(false, false);
    // Setup mode takes its values from the store, so the configuration is saved first and then
    // loaded back as the reference.
    ASSERT_TRUE(stored.SaveConfiguration());
    Zelmor_Configuration loaded;
    ASSERT_TRUE(loaded.LoadConfiguration());
    const auto before = DumpStoredMembers(loaded);

    // app starts out default-constructed: in setup mode the sheet's values come from the store,
    // not from this object.
    Zelmor_Configuration app;
    // The save asks a running service to reload, whether or not a request
    // was pending: otherwise it keeps and later exports its old values.
    for (const std::uint32_t updated : {0U, 1U}) {
        SetRegDWORD("Zelmor", "General", "Updated", updated);
        EXPECT_EQ(RunModal([&] { return EditConfigurationInSetupMode(app) ? 1 : 0; }, PressOk), 1);
        // The default of 7 tells a missing value apart from 0 or 1, so the check proves the save
        // wrote 1 each time.
        EXPECT_EQ(GetRegDWORD("Zelmor", "General", "Updated", 7), 1U);
    }

    Zelmor_Configuration after;
    ASSERT_TRUE(after.LoadConfiguration());
    // Every stored member loads back as it was before the two runs that ended with OK.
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
                           // Changing app while the sheet is open must not reach the store once
                           // the window is closed, which acts as Cancel.
                           app.Postmaster = "changed behind the sheet";
                           window.close();
                       }),
              0);
    Zelmor_Configuration after;
    ASSERT_TRUE(after.LoadConfiguration());
    EXPECT_EQ(after.Postmaster, "postmaster@firma.example");
}

namespace {

// Every key and value below `key` as lines "path|name|type|bytes".
void DumpStore(platform::Registry& store, platform::RegistryKey key, const std::string& path, std::string& dump)
{
    // Walks the store depth-first, writing the values of a key before descending into its subkeys,
    // so two dumps of the same store compare equal line by line.
    const auto values = store.EnumValues(key);
    const auto keys = store.EnumKeys(key);
    ASSERT_TRUE(values && keys) << path;
    for (const platform::RegistryValue& value : *values)
        dump += path + "|" + value.name + "|" + std::to_string(value.type) + "|" +
                std::string(value.data.begin(), value.data.end()) + "\n";
    for (const std::string& name : *keys)
        DumpStore(store, *store.OpenKey(key, name, platform::RegistryAccess::Read), path + "\\" + name, dump);
}

std::string FileBytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    // Reads the whole file as bytes; a missing file gives an empty string, which lets the -wal
    // file be compared whether or not it exists.
    return std::string(std::istreambuf_iterator<char>(file), {});
}

} // namespace

// The files that switch on the customer pages lie in the program folder (and
// another rules.txt in the current folder): the sheet shows the pages, and
// opening it and pressing Cancel leaves the store as it was, byte for byte,
// a pending reload request included.
TEST_F(SetupModeSheetTest, OpeningAndCancellingInAFolderWithTheFeatureFilesWritesNothing)
{
    const TempDir program;
    // Both feature files go into the program folder, so both optional pages should appear.
    for (const char* name : {"rules.txt", "kelsworth.dat"})
        std::ofstream(program.Path() / name) << "@example.com;\n";
    // A second rules.txt in the current folder acts as a decoy; the sheet's behaviour must not
    // depend on which folder it is read from.
    std::ofstream(m_Work.Path() / "rules.txt") << "@example.com;\n";
    const CurrentFolder decoy(m_Work.Path());
    const ProgramFolderForTest programFolder(program.Path().string() + "/");

    Zelmor_Configuration stored = FullConfiguration(false, false);
    stored.notification_email.clear(); // so rules.txt switches VESTRAL on
    ASSERT_TRUE(stored.SaveConfiguration(true));
    auto store = platform::Registry::Machine();
    ASSERT_TRUE(store);
    const auto dump = [&] {
        std::string text;
        // The dump covers the whole machine store from HKLM down, not only the Zelmor keys.
        DumpStore(**store, platform::RegistryKey::LocalMachine(), "HKLM", text);
        return text;
    };
    // Besides the logical dump, the store file and its -wal side file are compared byte for byte,
    // so even a write that leaves the values unchanged is caught.
    const std::filesystem::path file = (*store)->Path();
    const std::string before = dump();
    const std::string fileBefore = FileBytes(file);
    const std::string logBefore = FileBytes(file.string() + "-wal");

    Zelmor_Configuration app;
    std::vector<std::string> tabs;
    EXPECT_EQ(RunModal([&] { return EditConfigurationInSetupMode(app) ? 1 : 0; },
                       [&](QWidget& window) {
                           tabs = TabCaptions(window);
                           QTest::keyClick(&window, Qt::Key_Escape);
                       }),
              0);
    // Twelve tabs means the ten fixed tabs plus VESTRAL and Kels.Wor.
    EXPECT_EQ(tabs.size(), 12U);
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(FileBytes(file), fileBefore);
    EXPECT_EQ(FileBytes(file.string() + "-wal"), logBefore);
    // Updated is expected to be 1 after Cancel, so the reload request left pending in the store
    // stays.
    EXPECT_EQ(GetRegDWORD("Zelmor", "General", "Updated", 7), 1U);
}

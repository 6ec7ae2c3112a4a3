// The set-up mode's dialogs offscreen: their texts and buttons, the install
// and remove actions against a fake systemctl, the administration password,
// the configuration sheet beside a running service, and the mode's refusal
// without a display.

#include "ZelmorSrv/host/AdminPassword.h"
#include "ZelmorSrv/host/CZelmorSrvApp.h"
#include "ZelmorSrv/settings/SettingsCommand.h"
#include "ZelmorSrv/setup/DiaReboot.h"
#include "ZelmorSrv/setup/Dia_AdminPassword.h"
#include "ZelmorSrv/setup/Dia_Install_or_Remove.h"
#include "ZelmorSrv/setup/ServiceSetup.h"
#include "common/ktRegistryHelpers.h"
#include "platform/ui/Controls.h"
#include "tests/configui/NestedModal.h"
#include "tests/e2e/ServiceEnvironment.h"
#include "tests/platform/ui/support/GuiTest.h"
#include "tests/support/FakeSystemctl.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

using platform::ui::MessageIcon;

namespace {

// Fixture for the dialog tests: each test gets its own temporary directory, with the program and
// machine directories pointed into it through the environment, a fresh configuration for the
// dialogs, and a recorder whose shown list the tests read for the message boxes the dialogs raise.
class SetupDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The variables are set before any dialog is built, so the code under test finds its
        // directories under the temporary directory; the final 1 overwrites values already in the
        // environment.
        setenv("ZELMOR_HOME", (dir / "program").c_str(), 1);
        setenv("ZELMOR_MACHINE_DIR", (dir / "machine").c_str(), 1);
        std::filesystem::create_directories(dir / "program");
    }
    void TearDown() override
    {
        // Unsetting both keeps later tests in the same process from reaching a temporary directory
        // that is removed with the fixture.
        unsetenv("ZELMOR_HOME");
        unsetenv("ZELMOR_MACHINE_DIR");
    }

    // Runs the set-up dialog and `script` on it.
    void WithSetupDialog(const std::function<void(QWidget&)>& script)
    {
        // The dialog works on the fixture's settings; RunModal runs DoModal and hands the shown
        // window to the second function.
        Dia_Install_or_Remove dialog(settings);
        RunModal([&] { return dialog.DoModal(); },
                 [&](QWidget& window) {
                     script(window);
                     // The script always ends with the Cancel button (labelled Exit), which closes
                     // the dialog so DoModal returns; a failed ASSERT inside the script only
                     // returns from the script, so this click still runs.
                     window.findChild<QPushButton*>(platform::ui::kCancelButtonName)->click();
                 });
    }

    // The texts of the boxes shown since the last look, with their captions.
    std::vector<std::string> TakeShown()
    {
        // Each entry is the caption, a colon, a space and the text, for example "Success: Zelmor
        // service started successfully".
        std::vector<std::string> texts;
        for (const ShownMessage& message : boxes.shown)
            texts.push_back(message.caption + ": " + message.text);
        // Clearing the list means each call sees only the boxes raised since the previous call, so
        // where a test calls this matters.
        boxes.shown.clear();
        return texts;
    }

    TempDir dir;
    Zelmor_Configuration settings;
    RecordingMessageBoxes boxes;
};

std::string LabelText(const QWidget& window, const char* name)
{
    const auto* label = window.findChild<QLabel*>(name);
    // A missing label yields a text naming it instead of a null dereference, so the failing
    // comparison shows which label was absent.
    return label ? label->text().toStdString() : "(no label " + std::string(name) + ")";
}

TEST_F(SetupDialogTest, TextsAndButtons)
{
    WithSetupDialog([](QWidget& window) {
        EXPECT_EQ(window.windowTitle().toStdString(), "Zelmor service installation");
        EXPECT_EQ(LabelText(window, "heading"),
                  "Zelmor service maintenance\n\nYou started the Zelmor service program interactively instead of as a "
                  "service. \nUsing this screen you may install or remove the Zelmor service.");
        // In the button texts a single & marks the keyboard mnemonic and && shows a literal
        // ampersand.
        const std::pair<int, const char*> buttons[] = {
            {1001, "&Install && Start Zelmor service"},
            {1002, "Stop && &Remove Zelmor service"},
            {1003, "&Configure Zelmor service"},
            {1004, "Set the &administration password"},
        };
        for (const auto& [id, text] : buttons) {
            EXPECT_EQ(Control<QPushButton>(window, id).text().toStdString(), text);
            EXPECT_TRUE(Control<QPushButton>(window, id).isEnabled());
        }
        EXPECT_EQ(window.findChild<QPushButton*>(platform::ui::kCancelButtonName)->text().toStdString(), "E&xit");
        EXPECT_EQ(LabelText(window, "text1001_Install"), "Installs Zelmor as a systemd service to be started "
                                                         "automatically each time this system is started");
        EXPECT_EQ(LabelText(window, "text1002_Remove"), "Stop the Zelmor service and deinstall from it from this "
                                                        "system, so that it will not be restarted at the next reboot");
        EXPECT_EQ(LabelText(window, "text1003_Configure"),
                  "Control Zelmor's settings - hostnames, ports, schedule, etc.");
        EXPECT_EQ(LabelText(window, "adminNote"), "After it is installed, Zelmor can be configured using the "
                                                  "ZelmorAdmin application included with the software.");
    });

    DiaReboot reboot;
    // RunModal returns the dialog's result, and clicking IDCANCEL must make it kIdCancel.
    EXPECT_EQ(RunModal([&] { return reboot.DoModal(); },
                       [](QWidget& window) {
                           EXPECT_EQ(window.windowTitle().toStdString(), "Reboot needed");
                           EXPECT_EQ(LabelText(window, "rebootText"),
                                     "You need to reboot your computer for the changes to take effect.");
                           EXPECT_EQ(window.findChild<QPushButton*>("IDOK")->text().toStdString(), "REBOOT NOW");
                           window.findChild<QPushButton*>("IDCANCEL")->click();
                       }),
              platform::ui::kIdCancel);
}

TEST_F(SetupDialogTest, InstallStartStopRemoveThroughTheButtons)
{
    FakeSystemctl systemctl(dir / "systemd");
    WithSetupDialog([&](QWidget& window) {
        QPushButton& install = Control<QPushButton>(window, 1001);
        QPushButton& remove = Control<QPushButton>(window, 1002);

        install.click();
        EXPECT_EQ(TakeShown(), std::vector<std::string>{"Success: Zelmor service started successfully"});
        EXPECT_TRUE(std::filesystem::exists(systemctl.UnitFile()));
        // A second Install while the fake reports the service running gives only a warning box.
        install.click();
        EXPECT_EQ(TakeShown(), std::vector<std::string>{"Warning: Zelmor service already running"});

        remove.click();
        EXPECT_EQ(TakeShown(), std::vector<std::string>{"Success: Zelmor service removed successfully"});
        EXPECT_FALSE(std::filesystem::exists(systemctl.UnitFile()));
        // Removing when no unit exists fails at the fake's "systemctl cat", whose exit code and
        // message end up in the box text.
        remove.click();
        EXPECT_EQ(TakeShown(), std::vector<std::string>{"Failure: Could not open Zelmor servicesystemctl cat "
                                                        "zelmor.service: exit code 1 (No files found for "
                                                        "zelmor.service.)"});

        // Installed but stopped: the deletion follows at once.
        install.click();
        // The fake now reports the service stopped; taking the calls and boxes here discards those
        // of the install, so the expectation below sees only what Remove did.
        systemctl.SetActive(false);
        systemctl.TakeCalls();
        TakeShown();
        remove.click();
        // No stop call appears between is-active and disable, because the service is inactive.
        EXPECT_EQ(systemctl.TakeCalls(), "daemon-reload\ncat zelmor.service\nis-active --quiet zelmor.service\n"
                                         "show --property=FragmentPath --value zelmor.service\n"
                                         "disable zelmor.service\ndaemon-reload\n");
        EXPECT_EQ(TakeShown(), std::vector<std::string>{"Success: Zelmor service removed successfully"});

        // Failures: each in a box with caption "Failure"; the dialog stays open.
        systemctl.Fail("enable");
        install.click();
        EXPECT_EQ(TakeShown(),
                  std::vector<std::string>{
                      "Failure: Could not start Zelmor service\nsystemctl enable --now zelmor.service: exit "
                      "code 1 (Job for zelmor.service failed because the control process exited with "
                      "error code.)"});
        // With stop failing on an active service, Remove shows the stop failure and then still
        // reports removal, two boxes in that order.
        systemctl.Fail("stop");
        systemctl.SetActive(true);
        remove.click();
        EXPECT_EQ(TakeShown(),
                  (std::vector<std::string>{"Failure: Zelmor service failed to stop\nsystemctl stop zelmor.service: "
                                            "exit code 1 (Job for zelmor.service canceled.)",
                                            "Success: Zelmor service removed successfully"}));
        // A failing daemon-reload stops Install before enable is tried, and its box carries the
        // error icon.
        systemctl.Fail("daemon-reload");
        install.click();
        // The ASSERT guards back(), which must not be called on an empty list.
        ASSERT_FALSE(boxes.shown.empty());
        EXPECT_EQ(boxes.shown.back().icon, MessageIcon::Error);
        EXPECT_EQ(TakeShown(), std::vector<std::string>{"Failure: Could not open service manager - systemctl "
                                                        "daemon-reload: exit code 1 (Failed to reload daemon: Access "
                                                        "denied)"});
        // None of the failures closed the dialog.
        EXPECT_TRUE(window.isVisible());
    });
}

// A unit that came with the install (`cmake --install`, a package) is not
// the set-up mode's: Install keeps it, Remove stops and disables the service
// and leaves the file to its owner.
TEST_F(SetupDialogTest, RemoveLeavesTheUnitThatCameWithTheInstall)
{
    FakeSystemctl systemctl(dir / "systemd");
    // A unit file placed under an install prefix and registered with the fake as the service's
    // installed unit.
    const std::filesystem::path installed = dir / "prefix/lib/systemd/system/zelmor.service";
    std::filesystem::create_directories(installed.parent_path());
    std::ofstream(installed) << "[Service]\n";
    systemctl.InstalledUnit(installed);
    WithSetupDialog([&](QWidget& window) {
        Control<QPushButton>(window, 1001).click();
        EXPECT_EQ(TakeShown(), std::vector<std::string>{"Success: Zelmor service started successfully"});
        // Install started the service without writing a unit file of its own.
        EXPECT_FALSE(std::filesystem::exists(systemctl.UnitFile()));
        systemctl.TakeCalls();
        Control<QPushButton>(window, 1002).click();
        EXPECT_EQ(TakeShown(), std::vector<std::string>{"Success: Zelmor service removed successfully"});
        // Remove still issued a stop for the service.
        EXPECT_NE(systemctl.TakeCalls().find("stop zelmor.service\n"), std::string::npos);
        EXPECT_TRUE(std::filesystem::exists(installed));
    });
}

TEST_F(SetupDialogTest, TheAdministrationPasswordIsSetFromTheDialog)
{
    WithSetupDialog([&](QWidget& window) {
        // Fills both password fields, checks that the first hides its text, and presses OK.
        const auto enter = [](QWidget& passwordWindow, const char* password, const char* repeated) {
            Control<QLineEdit>(passwordWindow, 5401).setText(password);
            Control<QLineEdit>(passwordWindow, 5402).setText(repeated);
            EXPECT_EQ(Control<QLineEdit>(passwordWindow, 5401).echoMode(), QLineEdit::Password);
            passwordWindow.findChild<QPushButton*>("IDOK")->click();
        };
        ClickIntoModal(Control<QPushButton>(window, 1004), [&](QWidget& passwordWindow) {
            EXPECT_EQ(passwordWindow.windowTitle().toStdString(), "Administration password");
            enter(passwordWindow, "long enough 1", "long enough 2");
            EXPECT_EQ(TakeShown(), std::vector<std::string>{"Failure: The two passwords differ."});
            // Matching but short passwords are refused; only the prefix is checked, since the
            // reason comes from the password rules.
            enter(passwordWindow, "short", "short");
            const std::vector<std::string> shown = TakeShown();
            ASSERT_EQ(shown.size(), 1U);
            EXPECT_TRUE(shown[0].starts_with("Failure: The administration password was not set: ")) << shown[0];
            EXPECT_TRUE(passwordWindow.isVisible()) << "a refused password keeps the dialog open";
            // An empty hash shows that neither refused entry stored anything.
            EXPECT_EQ(StoredAdminPasswordHash(), "");
            // The accepted entry closes the password dialog, so ClickIntoModal returns and the
            // success box is checked after it.
            enter(passwordWindow, "long enough 1", "long enough 1");
        });
        EXPECT_EQ(TakeShown(), std::vector<std::string>{"Success: The administration password was set."});
        EXPECT_NE(StoredAdminPasswordHash(), "");
    });
}

// The set-up dialog's sheet on the machine of a running service: a value that
// the settings tool stores while the sheet is open stays when OK stores the
// sheet's edit, and the service takes up both.
TEST(SetupSheetWithServiceTest, OkKeepsWhatTheSettingsToolStoredWhileTheSheetWasOpen)
{
    const TempDir root;
    const ServiceEnvironment environment(root.Path());
    // Both values are stored before the service starts, so it begins with them and the test can
    // tell later changes apart.
    SetRegString(kConfigurationKey, "SMTP", "Postmaster", "postmaster@example.com");
    SetRegDWORD(kConfigurationKey, "Schedule", "Schedule_Waittime", 30);
    ChildProcess service;
    service.Start({ZELMOR_SRV_BINARY, "-debug"}, root / "console.txt");
    const auto log = [&] { return ReadTextFile(root / "program/ZelmorSrv.log"); };
    // Counts the reload lines in the whole log; searching again from at + 1 counts each occurrence
    // once.
    const auto reloads = [&] {
        const std::string text = log();
        int count = 0;
        for (std::size_t at = text.find("Updated configuration loaded."); at != std::string::npos;
             at = text.find("Updated configuration loaded.", at + 1))
            ++count;
        return count;
    };
    // Waits up to 20000 ms for the start line; on timeout the console output is printed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log().find("Starting Zelmor") != std::string::npos; }, 20000))
        << ReadTextFile(root / "console.txt");

    RecordingMessageBoxes boxes;
    Zelmor_Configuration settings;
    Dia_Install_or_Remove dialog(settings);
    std::string toolSaid;
    int reloadsBeforeOk = 0;
    RunModal([&] { return dialog.DoModal(); },
             [&](QWidget& window) {
                 ClickIntoModal(Control<QPushButton>(window, 1003), [&](QWidget& sheet) {
                     auto& tabs = *sheet.findChild<QTabWidget*>();
                     // Field 1011 on the first tab is the one whose value the test later reads
                     // back as the SMTP Postmaster.
                     tabs.setCurrentIndex(0); // General
                     Control<QLineEdit>(sheet, 1011).setText("sheet@example.com");
                     std::istringstream in;
                     std::ostringstream out;
                     // The settings tool runs in this process while the sheet is open; its output
                     // is kept only on a nonzero result, and 278 expects none.
                     if (RunSettingsCommand({"set-number", "Schedule", "Schedule_Waittime", "17"}, in, out, out) != 0)
                         toolSaid = out.str();
                     // The service takes up the tool's change before OK.
                     EXPECT_TRUE(QTest::qWaitFor([&] { return reloads() >= 1; }, 20000)) << log();
                     // The count is taken before OK, so the wait after the dialog proves a new
                     // reload caused by the save.
                     reloadsBeforeOk = reloads();
                     sheet.findChild<QPushButton*>("IDOK")->click();
                 });
                 window.findChild<QPushButton*>(platform::ui::kCancelButtonName)->click();
             });
    EXPECT_EQ(toolSaid, "");
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front().text;
    // The tool's 17 survives the sheet's OK, and the sheet's address is stored beside it.
    EXPECT_EQ(GetRegDWORD(kConfigurationKey, "Schedule", "Schedule_Waittime", 0), 17U);
    EXPECT_EQ(GetRegString(kConfigurationKey, "SMTP", "Postmaster", ""), "sheet@example.com");
    // The save asks the service to reload, and it does.
    EXPECT_TRUE(QTest::qWaitFor([&] { return reloads() > reloadsBeforeOk; }, 20000)) << log();
    // The service is still running after both changes.
    EXPECT_TRUE(service.Running());
    service.Stop();
}

TEST(SetupMode, WithoutADisplayItSaysSoInsteadOfShowingNothing)
{
    // Saves and unsets every one of the three variables that is set, leaving no platform plugin or
    // display; unset ones are not saved, so restoring creates nothing new.
    const char* names[] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
    std::vector<std::pair<const char*, std::string>> saved;
    for (const char* name : names)
        if (const char* value = std::getenv(name)) {
            saved.emplace_back(name, value);
            unsetenv(name);
        }
    // The problem text is taken while the display is gone, and RunSetupMode with no arguments must
    // exit with kExitNoDisplay rather than open a window.
    const std::string problem = SetupDisplayProblem();
    EXPECT_EQ(RunSetupMode(0, nullptr), kExitNoDisplay);
    for (const auto& [name, value] : saved)
        setenv(name, value.c_str(), 1);
    EXPECT_NE(problem.find("needs a display, but neither DISPLAY nor WAYLAND_DISPLAY is set"), std::string::npos);
    // With the variables restored the check finds no problem, which requires the test itself to
    // run with a display or platform set.
    EXPECT_EQ(SetupDisplayProblem(), "");
}

} // namespace

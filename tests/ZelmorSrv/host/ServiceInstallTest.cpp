// Installing and removing the service from the console, against a fake
// systemctl (FakeSystemctl.h): what is printed, the exit code, and the unit
// that is left.

#include "ZelmorSrv/host/ServiceInstall.h"

#include "tests/support/FakeSystemctl.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace {

// What a console run printed on each stream, and its exit code.
struct Printed {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string ReadBack(std::FILE* file)
{
    std::rewind(file);
    std::string text;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
        text += static_cast<char>(c);
    return text;
}

Printed RunOnConsole(const std::function<int(std::FILE* out, std::FILE* err)>& mode)
{
    const std::unique_ptr<std::FILE, decltype(&std::fclose)> out(std::tmpfile(), &std::fclose);
    const std::unique_ptr<std::FILE, decltype(&std::fclose)> err(std::tmpfile(), &std::fclose);
    Printed printed;
    printed.exitCode = mode(out.get(), err.get());
    printed.out = ReadBack(out.get());
    printed.err = ReadBack(err.get());
    return printed;
}

class ServiceInstallTest : public ::testing::Test {
protected:
    // The run folder, where the service's pidfile would be, is the test's own.
    void SetUp() override { setenv("ZELMOR_MACHINE_DIR", (dir.Path() / "machine").c_str(), 1); }
    void TearDown() override { unsetenv("ZELMOR_MACHINE_DIR"); }

    Printed Install(const ServiceFolders& with)
    {
        return RunOnConsole([&](std::FILE* out, std::FILE* err) { return InstallService(with, out, err); });
    }
    Printed Remove() { return RunOnConsole(RemoveService); }

    TempDir dir;
    FakeSystemctl systemctl{dir.Path()};
    const ServiceFolders folders{platform::ServiceUnitFolders{"/opt/zelmor/ZelmorSrv", "/srv/zelmor", ""}};
};

TEST_F(ServiceInstallTest, InstallWritesTheUnitWithoutStartingAndRemoveTakesItAway)
{
    const Printed installed = Install(folders);
    EXPECT_EQ(installed.exitCode, 0);
    EXPECT_EQ(installed.out, "Zelmor: Exchg-POP3 connector installed.\n");
    EXPECT_EQ(installed.err, "");
    const std::string unit = ReadTextFile(systemctl.UnitFile());
    EXPECT_NE(unit.find("ExecStart=\"/opt/zelmor/ZelmorSrv\" -service\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("ZELMOR_HOME=/srv/zelmor\""), std::string::npos) << unit;
    EXPECT_EQ(systemctl.TakeCalls().find("enable"), std::string::npos) << "installed, not enabled or started";

    // Installed again: the unit (which an administrator may have changed) stays.
    WriteTextFile(systemctl.UnitFile(), unit + "# changed\n");
    const Printed again = Install(folders);
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.out, "Zelmor: Exchg-POP3 connector is installed already; its unit stays as it is.\n");
    EXPECT_EQ(ReadTextFile(systemctl.UnitFile()), unit + "# changed\n");

    systemctl.SetActive(true);
    systemctl.TakeCalls();
    const Printed removed = Remove();
    EXPECT_EQ(removed.exitCode, 0);
    EXPECT_EQ(removed.out, "Stopping Zelmor: Exchg-POP3 connector.\nZelmor: Exchg-POP3 connector stopped.\n"
                           "Zelmor: Exchg-POP3 connector removed.\n");
    EXPECT_EQ(removed.err, "");
    EXPECT_NE(systemctl.TakeCalls().find("stop zelmor.service\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(systemctl.UnitFile()));

    const Printed gone = Remove();
    EXPECT_EQ(gone.exitCode, 1);
    EXPECT_EQ(gone.out, "");
    EXPECT_EQ(gone.err, "Zelmor: Exchg-POP3 connector is not installed - systemctl cat zelmor.service: exit code 1 "
                        "(No files found for zelmor.service.)\n");
}

// Each failing step is told on the error stream and gives exit code 1; a
// service that does not stop is removed all the same, as the dialog does.
TEST_F(ServiceInstallTest, FailuresAreToldAndEndWithExitCodeOne)
{
    const ServiceFolders unknown{platform::PathStatus{platform::PathCode::NoProgramFile, "no program path"}};
    const Printed noProgram = Install(unknown);
    EXPECT_EQ(noProgram.exitCode, 1);
    EXPECT_EQ(noProgram.out, "");
    EXPECT_EQ(noProgram.err, "Unable to install Zelmor: Exchg-POP3 connector - no program path\n");
    EXPECT_FALSE(std::filesystem::exists(systemctl.UnitFile()));

    systemctl.Fail("daemon-reload");
    const Printed noManager = Install(folders);
    EXPECT_EQ(noManager.exitCode, 1);
    EXPECT_NE(noManager.err.find("the service manager cannot be used - "), std::string::npos) << noManager.err;
    EXPECT_NE(noManager.err.find("Access denied"), std::string::npos) << noManager.err;
    EXPECT_FALSE(std::filesystem::exists(systemctl.UnitFile()));

    systemctl.Fail("");
    ASSERT_EQ(Install(folders).exitCode, 0);
    systemctl.SetActive(true);
    systemctl.Fail("stop");
    const Printed stuck = Remove();
    EXPECT_EQ(stuck.exitCode, 1);
    EXPECT_EQ(stuck.out, "Stopping Zelmor: Exchg-POP3 connector.\nZelmor: Exchg-POP3 connector removed.\n");
    EXPECT_NE(stuck.err.find("Zelmor: Exchg-POP3 connector failed to stop - "), std::string::npos) << stuck.err;
    EXPECT_FALSE(std::filesystem::exists(systemctl.UnitFile()));
}

// Where systemd does not run nothing would start the service with the
// machine: install says so and fails, and writes nothing.
TEST_F(ServiceInstallTest, InstallWithoutSystemdFails)
{
    setenv("ZELMOR_SYSTEMD_DIR", (dir.Path() / "no-systemd").c_str(), 1);
    const Printed installed = Install(folders);
    EXPECT_EQ(installed.exitCode, 1);
    EXPECT_EQ(installed.out, "");
    EXPECT_EQ(installed.err, "Unable to install Zelmor: Exchg-POP3 connector - systemd does not run on this machine; "
                             "start the service with \"ZelmorSrv -service\" (it then runs in the pidfile form).\n");
    EXPECT_FALSE(std::filesystem::exists(systemctl.UnitFile()));
}

// Where systemd does not run nothing is installed: without a service running
// in the pidfile form, remove says so and fails, and stops nothing.
TEST_F(ServiceInstallTest, RemoveWithoutSystemdAndWithoutAServiceSaysNothingIsInstalled)
{
    setenv("ZELMOR_SYSTEMD_DIR", (dir.Path() / "no-systemd").c_str(), 1);
    const Printed removed = Remove();
    EXPECT_EQ(removed.exitCode, 1);
    EXPECT_EQ(removed.out, "");
    EXPECT_EQ(removed.err, "Zelmor: Exchg-POP3 connector is not installed - systemd does not run on this machine, "
                           "and no service runs in the pidfile form.\n");
}

// A unit that came with the install is disabled and stays; remove says so.
TEST_F(ServiceInstallTest, RemoveSaysThatTheInstalledUnitStays)
{
    const std::filesystem::path installed = dir.Path() / "prefix/lib/systemd/system/zelmor.service";
    std::filesystem::create_directories(installed.parent_path());
    WriteTextFile(installed, "[Service]\n");
    systemctl.InstalledUnit(installed);
    const Printed removed = Remove();
    EXPECT_EQ(removed.exitCode, 0);
    EXPECT_EQ(removed.out, "Stopping Zelmor: Exchg-POP3 connector.\nZelmor: Exchg-POP3 connector stopped.\n"
                           "Zelmor: Exchg-POP3 connector disabled; its unit " +
                               installed.string() +
                               " came with the install and stays (remove it with the installed files).\n");
    EXPECT_EQ(removed.err, "");
    EXPECT_TRUE(std::filesystem::exists(installed));
}

} // namespace

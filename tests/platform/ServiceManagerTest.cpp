// The manager side of the service where systemd runs, against a fake
// systemctl (FakeSystemctl.h); and
// the unit it writes, checked by systemd-analyze where that is installed.

#include "platform/service/ServiceManager.h"
#include "tests/support/FakeSystemctl.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

class ServiceManagerTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("ZELMOR_MACHINE_DIR", (dir / "machine").c_str(), 1); }
    void TearDown() override { unsetenv("ZELMOR_MACHINE_DIR"); }

    std::string TakeCalls() { return systemctl.TakeCalls(); }

    TempDir dir;
    FakeSystemctl systemctl{dir.Path()};
    const std::filesystem::path unitFile = systemctl.UnitFile();
    const platform::ServiceUnitFolders folders{"/opt/mail connector/ZelmorSrv", "/srv/zelmor 100%", ""};
};

TEST_F(ServiceManagerTest, InstallStartStopRemove)
{
    const platform::ServiceStatus opened = platform::OpenServiceManager();
    ASSERT_TRUE(opened) << opened.text;
    const auto created = platform::CreateService(folders);
    ASSERT_TRUE(created) << created.error().text;
    EXPECT_EQ(*created, platform::CreateOutcome::Created);
    EXPECT_EQ(TakeCalls(), "daemon-reload\ncat zelmor.service\ndaemon-reload\n");
    std::ifstream written(unitFile);
    std::stringstream unit;
    unit << written.rdbuf();
    EXPECT_NE(unit.str().find("ExecStart=\"/opt/mail connector/ZelmorSrv\" -service\n"), std::string::npos);
    EXPECT_NE(unit.str().find("Environment=\"ZELMOR_HOME=/srv/zelmor 100%%\"\n"), std::string::npos);
    EXPECT_NE(unit.str().find("ReadWritePaths=\"/srv/zelmor 100%%\"\n"), std::string::npos);
    EXPECT_EQ(std::filesystem::status(unitFile).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0644));

    // A second install keeps the unit there (an administrator may have changed it).
    std::ofstream(unitFile, std::ios::app) << "# changed\n";
    EXPECT_EQ(platform::CreateService(folders).value(), platform::CreateOutcome::Exists);
    EXPECT_TRUE(platform::ServiceExists());
    EXPECT_EQ(TakeCalls(), "cat zelmor.service\ncat zelmor.service\n");

    const auto started = platform::StartService(folders);
    ASSERT_TRUE(started) << started.error().text;
    EXPECT_EQ(*started, platform::StartOutcome::Started);
    EXPECT_EQ(TakeCalls(), "is-active --quiet zelmor.service\nenable --now zelmor.service\n");
    EXPECT_EQ(platform::StartService(folders).value(), platform::StartOutcome::AlreadyRunning);
    EXPECT_EQ(TakeCalls(), "is-active --quiet zelmor.service\n");

    const auto stopped = platform::StopService();
    ASSERT_TRUE(stopped) << stopped.error().text;
    EXPECT_EQ(*stopped, platform::StopOutcome::Stopped);
    EXPECT_EQ(TakeCalls(), "is-active --quiet zelmor.service\nstop zelmor.service\nis-active --quiet zelmor.service\n");
    EXPECT_EQ(platform::StopService().value(), platform::StopOutcome::NotRunning);
    EXPECT_EQ(TakeCalls(), "is-active --quiet zelmor.service\n");

    const auto deleted = platform::DeleteService();
    ASSERT_TRUE(deleted) << deleted.error().text;
    EXPECT_EQ(deleted->keptUnit, std::nullopt);
    EXPECT_EQ(TakeCalls(),
              "show --property=FragmentPath --value zelmor.service\ndisable zelmor.service\ndaemon-reload\n");
    EXPECT_FALSE(std::filesystem::exists(unitFile));
    const platform::ServiceStatus gone = platform::ServiceExists();
    EXPECT_EQ(gone.code, platform::ServiceFailure::Systemctl);
    EXPECT_EQ(gone.text, "systemctl cat zelmor.service: exit code 1 (No files found for zelmor.service.)");
}

TEST_F(ServiceManagerTest, FailuresSayWhatFailed)
{
    using platform::ServiceFailure;
    struct Case {
        const char* failing;
        ServiceFailure code;
        bool temporary;
        const char* expected;
    };
    const Case cases[] = {
        {"daemon-reload", ServiceFailure::Systemctl, false,
         "systemctl daemon-reload: exit code 1 (Failed to reload daemon: Access denied)"},
        {"enable", ServiceFailure::Systemctl, false,
         "systemctl enable --now zelmor.service: exit code 1 (Job for zelmor.service failed because the "
         "control process exited with error code.)"},
        // A stop that failed leaves the service running: that may pass later.
        {"stop", ServiceFailure::StillRunning, true,
         "systemctl stop zelmor.service: exit code 1 (Job for zelmor.service canceled.)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        systemctl.Fail(c.failing);
        systemctl.SetActive(true);
        platform::ServiceStatus status;
        if (std::string(c.failing) == "daemon-reload") {
            status = platform::OpenServiceManager();
        } else if (std::string(c.failing) == "enable") {
            systemctl.SetActive(false);
            status = platform::StartService(folders).error();
        } else {
            status = platform::StopService().error();
        }
        EXPECT_EQ(status.code, c.code);
        EXPECT_EQ(status.Temporary(), c.temporary);
        EXPECT_EQ(status.error, 0) << "systemctl ran";
        EXPECT_EQ(status.text, c.expected);
    }

    // A folder name that no unit line can hold: nothing is written.
    systemctl.Fail("");
    const platform::ServiceStatus refused = platform::CreateService({"/opt/a\"b/ZelmorSrv", "/srv", ""}).error();
    EXPECT_EQ(refused.code, ServiceFailure::UnitFolders);
    EXPECT_NE(refused.text.find("cannot hold"), std::string::npos) << refused.text;
    EXPECT_FALSE(std::filesystem::exists(unitFile));

    // A unit folder that is not there: the unit file cannot be written.
    setenv("ZELMOR_SYSTEMD_UNIT_DIR", (dir / "no-units").c_str(), 1);
    const platform::ServiceStatus unwritten = platform::CreateService(folders).error();
    EXPECT_EQ(unwritten.code, ServiceFailure::UnitFile);
    EXPECT_EQ(unwritten.error, ENOENT);
    EXPECT_NE(unwritten.text.find("no-units/zelmor.service"), std::string::npos) << unwritten.text;

    // No systemctl at all.
    setenv("ZELMOR_SYSTEMCTL", (dir / "missing").c_str(), 1);
    const platform::ServiceStatus missing = platform::OpenServiceManager();
    EXPECT_EQ(missing.code, ServiceFailure::Systemctl);
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_NE(missing.text.find("No such file or directory"), std::string::npos) << missing.text;
}

TEST(ServiceUnit, SystemdAcceptsTheUnit)
{
    if (::access("/usr/bin/systemd-analyze", X_OK) != 0)
        GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd)";
    TempDir dir;
    std::error_code ec;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    const auto unit =
        platform::ServiceUnitText({self, dir.Path().string(), dir / "machine"}, platform::kServiceDescription);
    ASSERT_TRUE(unit);
    std::ofstream(dir / "zelmor.service") << *unit;
    const RunResult verify = RunProgram({"systemd-analyze", "verify", dir / "zelmor.service"}, dir / "verify.log");
    EXPECT_EQ(verify.exitCode, 0);
    EXPECT_EQ(verify.output, "") << "every line of the unit is understood";
}

} // namespace

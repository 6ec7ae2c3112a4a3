// The manager side of the service where systemd runs, against a fake
// systemctl (FakeSystemctl.h); and
// the unit it writes, checked by systemd-analyze where that is installed.

#include "platform/service/ServiceManager.h"
#include "tests/support/FakeSystemctl.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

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
    std::string error;
    ASSERT_TRUE(platform::OpenServiceManager(error)) << error;
    EXPECT_EQ(platform::CreateService(folders, error), platform::CreateOutcome::Created) << error;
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
    EXPECT_EQ(platform::CreateService(folders, error), platform::CreateOutcome::Exists);
    EXPECT_TRUE(platform::ServiceExists(error));
    EXPECT_EQ(TakeCalls(), "cat zelmor.service\ncat zelmor.service\n");

    EXPECT_EQ(platform::StartService(folders, error), platform::StartOutcome::Started) << error;
    EXPECT_EQ(TakeCalls(), "is-active --quiet zelmor.service\nenable --now zelmor.service\n");
    EXPECT_EQ(platform::StartService(folders, error), platform::StartOutcome::AlreadyRunning);
    EXPECT_EQ(TakeCalls(), "is-active --quiet zelmor.service\n");

    EXPECT_EQ(platform::StopService(error), platform::StopOutcome::Stopped) << error;
    EXPECT_EQ(TakeCalls(), "is-active --quiet zelmor.service\nstop zelmor.service\nis-active --quiet zelmor.service\n");
    EXPECT_EQ(platform::StopService(error), platform::StopOutcome::NotRunning);
    EXPECT_EQ(TakeCalls(), "is-active --quiet zelmor.service\n");

    EXPECT_TRUE(platform::DeleteService(error)) << error;
    EXPECT_EQ(TakeCalls(),
              "show --property=FragmentPath --value zelmor.service\ndisable zelmor.service\ndaemon-reload\n");
    EXPECT_FALSE(std::filesystem::exists(unitFile));
    EXPECT_FALSE(platform::ServiceExists(error));
    EXPECT_EQ(error, "systemctl cat zelmor.service: exit code 1 (No files found for zelmor.service.)");
}

TEST_F(ServiceManagerTest, FailuresSayWhatFailed)
{
    struct Case {
        const char* failing;
        const char* expected;
    };
    const Case cases[] = {
        {"daemon-reload", "systemctl daemon-reload: exit code 1 (Failed to reload daemon: Access denied)"},
        {"enable", "systemctl enable --now zelmor.service: exit code 1 (Job for zelmor.service failed because the "
                   "control process exited with error code.)"},
        {"stop", "systemctl stop zelmor.service: exit code 1 (Job for zelmor.service canceled.)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        systemctl.Fail(c.failing);
        systemctl.SetActive(true);
        std::string error;
        if (std::string(c.failing) == "daemon-reload") {
            EXPECT_FALSE(platform::OpenServiceManager(error));
        } else if (std::string(c.failing) == "enable") {
            systemctl.SetActive(false);
            EXPECT_EQ(platform::StartService(folders, error), platform::StartOutcome::Failed);
        } else {
            EXPECT_EQ(platform::StopService(error), platform::StopOutcome::StillRunning);
        }
        EXPECT_EQ(error, c.expected);
    }

    // A folder name that no unit line can hold: nothing is written.
    std::string error;
    systemctl.Fail("");
    EXPECT_EQ(platform::CreateService({"/opt/a\"b/ZelmorSrv", "/srv", ""}, error), platform::CreateOutcome::Failed);
    EXPECT_NE(error.find("cannot hold"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(unitFile));

    // No systemctl at all.
    setenv("ZELMOR_SYSTEMCTL", (dir / "missing").c_str(), 1);
    EXPECT_FALSE(platform::OpenServiceManager(error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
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

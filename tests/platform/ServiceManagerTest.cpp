// The manager side of the service where systemd runs, against a fake
// systemctl that records its calls and keeps the unit's state in files; and
// the unit it writes, checked by systemd-analyze where that is installed.

#include "platform/service/ServiceManager.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

// FAKE_FAIL names a command that fails ("daemon-reload", "enable", "stop":
// stop then leaves the unit active).
constexpr const char* kFakeSystemctl = R"sh(#!/bin/sh
echo "$*" >> "$FAKE_STATE/calls"
unit="$ZELMOR_SYSTEMD_UNIT_DIR/zelmor.service"
fail() { [ "$FAKE_FAIL" = "$1" ] && { echo "$2" >&2; exit 1; }; return 0; }
case "$1" in
  daemon-reload) fail daemon-reload "Failed to reload daemon: Access denied" ;;
  cat) [ -e "$unit" ] || { echo "No files found for zelmor.service." >&2; exit 1; } ;;
  is-active) [ -e "$FAKE_STATE/active" ] || exit 3 ;;
  enable) fail enable "Job for zelmor.service failed because the control process exited with error code."
          [ "$2" = --now ] && touch "$FAKE_STATE/active" ;;
  stop) fail stop "Job for zelmor.service canceled."; rm -f "$FAKE_STATE/active" ;;
  show) echo "$unit" ;;
  disable) ;;
  *) exit 1 ;;
esac
exit 0
)sh";

class ServiceManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(units);
        std::filesystem::create_directories(systemdRuns);
        std::ofstream(systemctl) << kFakeSystemctl;
        std::filesystem::permissions(systemctl, std::filesystem::perms::owner_all);
        setenv("ZELMOR_SYSTEMCTL", systemctl.c_str(), 1);
        setenv("ZELMOR_SYSTEMD_DIR", systemdRuns.c_str(), 1);
        setenv("ZELMOR_SYSTEMD_UNIT_DIR", units.c_str(), 1);
        setenv("ZELMOR_MACHINE_DIR", (dir / "machine").c_str(), 1);
        setenv("FAKE_STATE", dir.Path().c_str(), 1);
    }

    void TearDown() override
    {
        for (const char* name : {"ZELMOR_SYSTEMCTL", "ZELMOR_SYSTEMD_DIR", "ZELMOR_SYSTEMD_UNIT_DIR",
                                 "ZELMOR_MACHINE_DIR", "FAKE_STATE", "FAKE_FAIL"})
            unsetenv(name);
    }

    // The calls since the last look, one per line.
    std::string TakeCalls()
    {
        std::ifstream in(dir / "calls");
        std::stringstream text;
        text << in.rdbuf();
        std::filesystem::remove(dir / "calls");
        return text.str();
    }

    TempDir dir;
    const std::filesystem::path units = dir / "units";
    const std::filesystem::path systemdRuns = dir / "systemd-runs";
    const std::filesystem::path systemctl = dir / "systemctl";
    const platform::ServiceUnitFolders folders{"/opt/mail connector/ZelmorSrv", "/srv/zelmor 100%", ""};
};

TEST_F(ServiceManagerTest, InstallStartStopRemove)
{
    std::string error;
    ASSERT_TRUE(platform::OpenServiceManager(error)) << error;
    EXPECT_EQ(platform::CreateService(folders, error), platform::CreateOutcome::Created) << error;
    EXPECT_EQ(TakeCalls(), "daemon-reload\ncat zelmor.service\ndaemon-reload\n");
    std::ifstream unitFile(units / "zelmor.service");
    std::stringstream unit;
    unit << unitFile.rdbuf();
    EXPECT_NE(unit.str().find("ExecStart=\"/opt/mail connector/ZelmorSrv\" -service\n"), std::string::npos);
    EXPECT_NE(unit.str().find("Environment=\"ZELMOR_HOME=/srv/zelmor 100%%\"\n"), std::string::npos);
    EXPECT_NE(unit.str().find("ReadWritePaths=\"/srv/zelmor 100%%\"\n"), std::string::npos);
    EXPECT_EQ(std::filesystem::status(units / "zelmor.service").permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0644));

    // A second install keeps the unit there (an administrator may have changed it).
    std::ofstream(units / "zelmor.service", std::ios::app) << "# changed\n";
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
    EXPECT_FALSE(std::filesystem::exists(units / "zelmor.service"));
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
        setenv("FAKE_FAIL", c.failing, 1);
        std::ofstream(dir / "active") << "";
        std::string error;
        if (std::string(c.failing) == "daemon-reload") {
            EXPECT_FALSE(platform::OpenServiceManager(error));
        } else if (std::string(c.failing) == "enable") {
            std::filesystem::remove(dir / "active");
            EXPECT_EQ(platform::StartService(folders, error), platform::StartOutcome::Failed);
        } else {
            EXPECT_EQ(platform::StopService(error), platform::StopOutcome::StillRunning);
        }
        EXPECT_EQ(error, c.expected);
    }

    // A folder name that no unit line can hold: nothing is written.
    std::string error;
    unsetenv("FAKE_FAIL");
    EXPECT_EQ(platform::CreateService({"/opt/a\"b/ZelmorSrv", "/srv", ""}, error), platform::CreateOutcome::Failed);
    EXPECT_NE(error.find("cannot hold"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(units / "zelmor.service"));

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

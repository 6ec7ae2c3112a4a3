// Installed as an administrator installs it (`cmake --install` with a
// DESTDIR and a prefix): the unit, the service, its set-up mode and
// zelmor-settings all work in the state folder that the install names, and
// nothing is written beside the binaries.

#include "common/ktRegistryHelpers.h"
#include "config/Zelmor_Configuration.h"
#include "tests/support/LocalSockets.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kPrefix = "/opt/zelmor-install-test";

// The variables a test run may carry that would name the folders instead.
constexpr const char* kFolderVariables[] = {"ZELMOR_HOME", "ZELMOR_MACHINE_DIR", "ZELMOR_SYSLOG_SOCKET", "ZELMOR_PPPD",
                                            "DESTDIR"};

std::set<std::string> Names(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

bool WaitForFile(const fs::path& file, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(file)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class InstallE2ETest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : kFolderVariables)
            unsetenv(name);
        setenv("DESTDIR", (root / "dest").c_str(), 1);
        const RunResult install =
            RunProgram({"cmake", "--install", ZELMOR_BUILD_DIR, "--prefix", kPrefix}, root / "install.log");
        unsetenv("DESTDIR");
        ASSERT_EQ(install.exitCode, 0) << TailOf(install.output);
        // The test's own folders stand in for the machine's.
        setenv("ZELMOR_MACHINE_DIR", (root / "machine").c_str(), 1);
        setenv("ZELMOR_SYSLOG_SOCKET", (root / "syslog").c_str(), 1);
        setenv("ZELMOR_PPPD", (root / "no-pppd").c_str(), 1);
    }

    void TearDown() override
    {
        for (const char* name : kFolderVariables)
            unsetenv(name);
    }

    TempDir root;
    const fs::path installed = root / ("dest" + std::string(kPrefix));
    const fs::path programs = installed / ZELMOR_SBINDIR;
    const fs::path folderFile = installed / ZELMOR_DATADIR / "zelmor/program-folder";
};

TEST_F(InstallE2ETest, TheServiceItsSetUpModeAndTheSettingsToolWorkInTheStateFolder)
{
    const std::string service = (fs::path(kPrefix) / ZELMOR_SBINDIR / "ZelmorSrv").string();
    const std::string unit = ReadTextFile(installed / "lib/systemd/system/zelmor.service");
    for (const std::string& line : {"ExecStart=\"" + service + "\" -service", std::string("StateDirectory=zelmor"),
                                    std::string("Environment=\"ZELMOR_HOME=" ZELMOR_STATE_DIR "\"")})
        EXPECT_NE(unit.find("\n" + line + "\n"), std::string::npos) << line << "\n" << unit;
    EXPECT_EQ(ReadTextFile(folderFile), ZELMOR_STATE_DIR "\n");

    // The test's state folder stands in for the installed one.
    const fs::path state = root / "state";
    std::ofstream(folderFile, std::ios::trunc) << state.string() << "\n";
    const std::set<std::string> installedPrograms = Names(programs);

    // zelmor-settings stores the folders the service works with.
    const RunResult settings =
        RunProgram({(programs / "zelmor-settings").string(), "add-domain", "example.test"}, root / "settings.log");
    ASSERT_EQ(settings.exitCode, 0) << settings.output;
    EXPECT_EQ(GetRegString(kConfigurationKey, "Archive", "ArchiveFolder", ""), (state / "Archive").string());

    // The set-up mode prepares the state folder before it shows its dialog.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ChildProcess setup;
    setup.Start({(programs / "ZelmorSrv").string(), "-menu"}, root / "setup.log");
    unsetenv("QT_QPA_PLATFORM");
    EXPECT_TRUE(WaitForFile(state / "toolarge", 30s)) << ReadTextFile(root / "setup.log");
    setup.Stop();
    // Made as the unit's StateDirectory makes it, when the service has not run yet.
    EXPECT_EQ(fs::status(state).permissions(), fs::perms::owner_all);

    // The service works there too (its administration endpoints on loopback only).
    SetRegString(kConfigurationKey, "Advanced", "Internal_source_IP", "127.0.0.1");
    DatagramReceiver syslog(root / "syslog");
    ChildProcess running;
    running.Start({(programs / "ZelmorSrv").string(), "-debug"}, root / "service.log");
    EXPECT_TRUE(syslog.ReceiveContaining("ZelmorSrv service started", 30s)) << ReadTextFile(root / "service.log");
    running.Signal(SIGTERM);
    EXPECT_EQ(running.WaitForExit(20s), 0);
    EXPECT_NE(ReadTextFile(state / "ZelmorSrv.log").find(": Starting Zelmor\n"), std::string::npos);
    for (const char* folder : {"badmail", "pickup", "toolarge", "Archive"})
        EXPECT_TRUE(fs::is_directory(state / folder)) << folder;

    EXPECT_EQ(Names(programs), installedPrograms) << "nothing is written beside the binaries";
}

} // namespace

// The manager side where systemd does not run: the built service started in a
// session of its own, found through its pidfile, and stopped by signal.

#include "ServiceEnvironment.h"
#include "platform/service/ServiceManager.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(ServicePidfileForm, InstallStartStopRemoveARealService)
{
    TempDir root;
    const ServiceEnvironment environment(root.Path());
    setenv("ZELMOR_SYSTEMD_DIR", (root / "no-systemd").c_str(), 1);
    setenv("ZELMOR_SYSTEMCTL", (root / "no-systemctl").c_str(), 1);
    const platform::ServiceUnitFolders folders{ZELMOR_SRV_BINARY, root / "program", root / "machine"};
    const std::string pidfile = root / "machine/ZelmorSrv.pid";
    std::string error;

    ASSERT_TRUE(platform::OpenServiceManager(error)) << error;
    EXPECT_EQ(platform::CreateService(folders, error), platform::CreateOutcome::Created);
    EXPECT_TRUE(platform::ServiceExists(error));
    ASSERT_EQ(platform::StartService(folders, error, 20000), platform::StartOutcome::Started) << error;
    const auto holder = platform::LockedPidfileHolder(pidfile);
    ASSERT_TRUE(holder);
    EXPECT_EQ(::getsid(*holder), *holder) << "the service runs in a session of its own";
    EXPECT_EQ(platform::StartService(folders, error), platform::StartOutcome::AlreadyRunning);

    EXPECT_EQ(platform::StopService(error, 20000), platform::StopOutcome::Stopped) << error;
    EXPECT_FALSE(platform::LockedPidfileHolder(pidfile));
    EXPECT_EQ(platform::StopService(error), platform::StopOutcome::NotRunning);
    EXPECT_TRUE(platform::DeleteService(error));

    // A program that ends at once is reported as such.
    const platform::ServiceUnitFolders broken{"/bin/false", root / "program", root / "machine"};
    EXPECT_EQ(platform::StartService(broken, error, 20000), platform::StartOutcome::Failed);
    EXPECT_NE(error.find("ended at once (exit code 1)"), std::string::npos) << error;

    unsetenv("ZELMOR_SYSTEMD_DIR");
    unsetenv("ZELMOR_SYSTEMCTL");
}

} // namespace

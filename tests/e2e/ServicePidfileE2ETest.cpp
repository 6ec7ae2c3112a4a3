// The manager side where systemd does not run: the built service started in a
// session of its own, found through its pidfile, and stopped by signal.

#include "ServiceEnvironment.h"
#include "platform/service/ServiceManager.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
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

    const platform::ServiceStatus opened = platform::OpenServiceManager();
    ASSERT_TRUE(opened) << opened.text;
    // Nothing to create: the program is started as it is.
    EXPECT_EQ(platform::CreateService(folders).value(), platform::CreateOutcome::NoSystemd);
    EXPECT_TRUE(platform::ServiceExists());
    const auto started = platform::StartService(folders, 20000);
    ASSERT_TRUE(started) << started.error().text;
    ASSERT_EQ(*started, platform::StartOutcome::Started);
    const auto holder = platform::LockedPidfileHolder(pidfile);
    ASSERT_TRUE(holder);
    EXPECT_EQ(::getsid(*holder), *holder) << "the service runs in a session of its own";
    EXPECT_EQ(platform::StartService(folders).value(), platform::StartOutcome::AlreadyRunning);

    const auto stopped = platform::StopService(20000);
    ASSERT_TRUE(stopped) << stopped.error().text;
    EXPECT_EQ(*stopped, platform::StopOutcome::Stopped);
    EXPECT_FALSE(platform::LockedPidfileHolder(pidfile));
    EXPECT_EQ(platform::StopService().value(), platform::StopOutcome::NotRunning);
    EXPECT_TRUE(platform::DeleteService());

    // A program that ends at once, and one that is not there, are reported as such.
    struct Case {
        const char* program;
        platform::ServiceFailure code;
        int error;
        const char* text;
    };
    const Case cases[] = {
        {"/bin/false", platform::ServiceFailure::EndedAtOnce, 0, "ended at once (exit code 1)"},
        {"/nonexistent/ZelmorSrv", platform::ServiceFailure::NotStarted, ENOENT, "/nonexistent/ZelmorSrv: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const platform::ServiceStatus failed =
            platform::StartService({c.program, root / "program", root / "machine"}, 20000).error();
        EXPECT_EQ(failed.code, c.code);
        EXPECT_FALSE(failed.Temporary());
        EXPECT_EQ(failed.error, c.error);
        EXPECT_NE(failed.text.find(c.text), std::string::npos) << failed.text;
    }

    unsetenv("ZELMOR_SYSTEMD_DIR");
    unsetenv("ZELMOR_SYSTEMCTL");
}

} // namespace

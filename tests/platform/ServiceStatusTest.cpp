/*
 * Tests how service states become systemd notification texts, and that a report reaches the
 * datagram socket named by NOTIFY_SOCKET or, with no such variable set, still counts as sent.
 */
#include "platform/service/ServiceStatus.h"

#include "tests/support/LocalSockets.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using platform::ServiceState;

TEST(ServiceStatusTest, StatesMapToSystemdNotifications)
{
    struct Case {
        ServiceState state;
        std::uint32_t checkpoint, waitHint;
        const char* text;
    };
    // The wait hint is in milliseconds and comes out as EXTEND_TIMEOUT_USEC in microseconds: 3000
    // becomes 3000000. The checkpoint shows as the step number, and a zero wait hint adds no
    // timeout line.
    const Case cases[] = {
        {ServiceState::StartPending, 1, 3000, "STATUS=Starting (step 1)\nEXTEND_TIMEOUT_USEC=3000000"},
        {ServiceState::Running, 0, 0, "READY=1\nSTATUS=Running"},
        {ServiceState::StopPending, 2, 0, "STOPPING=1\nSTATUS=Stopping (step 2)"},
        {ServiceState::Stopped, 0, 0, "STATUS=Stopped"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::ServiceStatusText(c.state, c.checkpoint, c.waitHint), c.text);
}

TEST(ServiceStatusTest, ReportReachesTheNotifySocketAndCountsAsSentWithoutOne)
{
    TempDir dir;
    // The receiver must be bound before NOTIFY_SOCKET names it, or the report would have nowhere
    // to go.
    DatagramReceiver manager(dir / "notify");
    setenv("NOTIFY_SOCKET", manager.Path().c_str(), 1);
    EXPECT_TRUE(platform::NotifyServiceStatus(ServiceState::Running, 0, 0));
    EXPECT_EQ(manager.Receive().value_or(""), "READY=1\nSTATUS=Running");
    // With NOTIFY_SOCKET unset there is no manager to tell, and the report is still expected to
    // return true.
    unsetenv("NOTIFY_SOCKET");
    EXPECT_TRUE(platform::NotifyServiceStatus(ServiceState::Stopped, 0, 0));
}

} // namespace

// Time limits of DNS look-ups on the loop's clock, with a server that never
// answers; nothing is sent anywhere but to that loopback port.

#include "platform/dns/DnsResolver.h"
#include "platform/net/AsyncSocket.h"
#include "platform/net/HostResolver.h"
#include "tests/support/SilentDnsServer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

namespace {

using platform::DnsResolver;
using platform::DnsStatus;
using platform::EventLoop;

class SilentServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        loop.SetClock(clock);
        ASSERT_EQ(resolver.SetServers(silent.Address()).code, DnsStatus::Ok);
        resolver.SetTimeLimit(kLimit);
    }
    void TearDown() override { loop.SetClock(platform::SystemClock()); }

    static constexpr platform::Millis kLimit = 20000;
    EventLoop& loop = EventLoop::ForThisThread();
    platform::ManualClock clock{0, 20};
    SilentDnsServer silent;
    DnsResolver& resolver = DnsResolver::ForThisThread();
};

TEST_F(SilentServerTest, LookUpsEndAtTheTimeLimitOfTheLoopClock)
{
    const auto started = std::chrono::steady_clock::now();
    const platform::HostAddresses host = resolver.LookUpHostNow("slow.zelmor.test");
    EXPECT_EQ(host.error.code, DnsStatus::TimedOut);
    EXPECT_TRUE(host.error.Temporary());
    EXPECT_GE(clock.Now(), kLimit);
    EXPECT_LT(clock.Now(), 2 * kLimit);

    const platform::Millis before = clock.Now();
    EXPECT_EQ(resolver.QueryMxNow("zelmor.test").error.code, DnsStatus::TimedOut);
    EXPECT_GE(clock.Now() - before, kLimit);
    EXPECT_GT(silent.Queries(), 0);
    // Minutes of clock time, not of real time.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

class Connector : public platform::AsyncSocket {
public:
    void OnConnect(int error) override
    {
        ++connects;
        connectError = error;
    }
    int connects = 0;
    int connectError = -1;
};

TEST_F(SilentServerTest, SocketConnectToANameWaitsInTheLoopAndEndsAtTheTimeLimit)
{
    platform::SetThreadResolver(platform::SystemResolver());
    Connector socket;
    ASSERT_TRUE(socket.Create());
    EXPECT_FALSE(socket.Connect("slow.zelmor.test", 25));
    EXPECT_EQ(socket.LastError(), EINPROGRESS);
    while (socket.connects == 0 && clock.Now() < 2 * kLimit)
        loop.Pump(1000);
    EXPECT_EQ(socket.connects, 1);
    EXPECT_EQ(socket.connectError, EHOSTUNREACH);
    EXPECT_GE(clock.Now(), kLimit);

    // A socket closed while its name is looked up hears nothing more.
    Connector closed;
    ASSERT_TRUE(closed.Create());
    EXPECT_FALSE(closed.Connect("slow.zelmor.test", 25));
    closed.Close();
    const platform::Millis until = clock.Now() + 2 * kLimit;
    while (clock.Now() < until)
        loop.Pump(1000);
    EXPECT_EQ(closed.connects, 0);
}

// The servers read back are the ones set, in their order and in the form the
// server list takes, so that a list read back can be set again.
TEST(DnsResolverServers, ReadBackInTheFormTheyAreSet)
{
    const struct {
        const char* set;
        const char* read;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"127.0.0.1:5353,10.0.0.2", "127.0.0.1:5353,10.0.0.2"},
        {"10.0.0.2:53", "10.0.0.2"},
        {"[::1]:5300,::2", "[::1]:5300,::2"},
    };
    DnsResolver resolver(EventLoop::ForThisThread());
    for (const auto& c : cases) {
        ASSERT_EQ(resolver.SetServers(c.set).code, DnsStatus::Ok) << c.set;
        EXPECT_EQ(resolver.Servers(), c.read) << c.set;
        ASSERT_EQ(resolver.SetServers(resolver.Servers()).code, DnsStatus::Ok) << c.set;
        EXPECT_EQ(resolver.Servers(), c.read) << c.set;
    }
}

} // namespace

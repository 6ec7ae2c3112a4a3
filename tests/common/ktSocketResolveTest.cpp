// A line socket's connect to a host name: the look-up runs inside the connect
// time-out, so a DNS server that never answers cannot hold the thread longer.

#include "common/ktException.h"
#include "common/ktFormat.h"
#include "common/ktSocket.h"
#include "platform/dns/DnsResolver.h"
#include "platform/net/HostResolver.h"
#include "tests/support/SilentDnsServer.h"

#include <gtest/gtest.h>

namespace {

TEST(ktSocketResolve, SilentDnsServerEndsInTheConnectTimeOutOrTheResolverLimit)
{
    platform::EventLoop& loop = platform::EventLoop::ForThisThread();
    platform::ManualClock clock{0, 20};
    loop.SetClock(clock);
    SilentDnsServer silent;
    platform::DnsResolver& resolver = platform::DnsResolver::ForThisThread();
    ASSERT_EQ(resolver.SetServers(silent.Address()).code, platform::DnsStatus::Ok);
    resolver.SetTimeLimit(20000);
    platform::SetThreadResolver(platform::SystemResolver());

    struct Case {
        int timeoutSeconds;
        TextId text;             // string-table text of the ktException
        int error;               // and its errno
        platform::Millis endsAt; // clock time the connect took, at least
    };
    const Case cases[] = {
        {5, TextId::TimeoutConnect, ETIMEDOUT, 5000},     // the socket's connect time-out comes first
        {60, TextId::ConnectDenied, EHOSTUNREACH, 20000}, // the resolver gives up first: the host is unknown
    };
    for (const Case& c : cases) {
        ktSocket socket;
        socket.m_nTimeout = c.timeoutSeconds;
        ASSERT_TRUE(socket.Create());
        const platform::Millis start = clock.Now();
        std::string thrown;
        std::optional<TextId> thrownId;
        int thrownErrno = 0;
        try {
            socket.Connect("slow.zelmor.test", 25);
        } catch (const ktException& e) {
            thrown = e.GetText();
            thrownId = e.GetTextId();
            thrownErrno = e.GetErrno();
        }
        const platform::Millis took = clock.Now() - start;
        EXPECT_EQ(thrown, FormatResourceString(c.text)) << c.timeoutSeconds;
        EXPECT_EQ(thrownId, c.text) << c.timeoutSeconds;
        EXPECT_EQ(thrownErrno, c.error) << c.timeoutSeconds;
        EXPECT_GE(took, c.endsAt) << c.timeoutSeconds;
        EXPECT_LT(took, c.endsAt + 5000) << c.timeoutSeconds;
    }
    EXPECT_GT(silent.Queries(), 0);
    loop.SetClock(platform::SystemClock());
}

} // namespace

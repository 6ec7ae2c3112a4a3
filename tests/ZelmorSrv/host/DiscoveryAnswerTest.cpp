// The discovery answer inside a network namespace that the test makes for
// itself (two veth pairs, "za" and "zb"), so no broadcast ever reaches the
// machine's real network. Where no namespace can be made the tests skip.

#include "ZelmorSrv/host/AdminEndpoints.h"
#include "common/Dialog_with_Logfile_and_Trigger.h"
#include "common/ktUtil.h"
#include "platform/eventloop/EventLoop.h"
#include "platform/files/Files.h"
#include "platform/net/InterfaceAddresses.h"
#include "tests/support/NetworkNamespace.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

using namespace std::chrono_literals;

class NullSink : public Dialog_with_Logfile_and_Trigger {
public:
    void WriteLogLine(const std::string& text) override { lines.push_back(text); }
    void Trigger(int) override {}
    std::vector<std::string> lines;
};

// A UDP socket tied to one interface of the namespace, on `port` (0: any free one).
platform::UniqueFd DeviceSocket(const std::string& device, unsigned port)
{
    platform::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd.Get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    EXPECT_EQ(setsockopt(fd.Get(), SOL_SOCKET, SO_BINDTODEVICE, device.c_str(), device.size()), 0) << device;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    EXPECT_EQ(bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << device;
    return fd;
}

// The port `fd` is bound to.
unsigned PortOf(int fd)
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
    return ntohs(address.sin_port);
}

// Broadcasts `probe` to the discovery port `port` out of `device`.
void Probe(const std::string& device, const std::string& probe, unsigned port)
{
    const platform::UniqueFd fd = DeviceSocket(device, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    target.sin_port = htons(static_cast<std::uint16_t>(port));
    EXPECT_EQ(sendto(fd.Get(), probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target),
              static_cast<ssize_t>(probe.size()));
}

// The datagrams waiting on `fd`, without waiting.
std::vector<std::string> Waiting(int fd)
{
    std::vector<std::string> datagrams;
    char buffer[2048];
    for (;;) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0)
            return datagrams;
        datagrams.emplace_back(buffer, static_cast<std::size_t>(got));
    }
}

// Serves the thread's loop until a datagram waits on `fd`; what waits then.
std::vector<std::string> AnswersOn(int fd)
{
    platform::EventLoop& loop = platform::EventLoop::ForThisThread();
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 0) > 0)
            return Waiting(fd);
        loop.Pump(10);
    }
    return {};
}

TEST(DiscoveryAnswerTest, EveryProbeIsAnsweredWithTheHostNameOnItsOwnNetwork)
{
    const std::string skipped = InNetworkNamespace([] {
        ktSocket_Answer_Broadcast answerer;
        ASSERT_TRUE(answerer.Open(0, 0));
        const platform::UniqueFd onA = DeviceSocket("za1", 0);
        const platform::UniqueFd onB = DeviceSocket("zb1", PortOf(onA.Get()));
        answerer.m_nAnswerPort = PortOf(onA.Get());

        // The administration program's four-byte probe, and a single byte.
        Probe("za1", "ping", answerer.Port());
        const auto answersA = AnswersOn(onA.Get());
        ASSERT_FALSE(answersA.empty());
        for (const std::string& answer : answersA)
            EXPECT_EQ(answer, GetLocalHostName());

        Probe("zb1", "x", answerer.Port());
        const auto answersB = AnswersOn(onB.Get());
        ASSERT_FALSE(answersB.empty());
        EXPECT_EQ(answersB.front(), GetLocalHostName());
    });
    if (!skipped.empty())
        GTEST_SKIP() << "Discovery needs a network namespace of its own: " << skipped;
}

// A flood of probes is not turned into a flood of broadcasts.
TEST(DiscoveryAnswerTest, AtMostTenAnswersASecondWhateverTheProbes)
{
    const std::string skipped = InNetworkNamespace([] {
        platform::EventLoop& loop = platform::EventLoop::ForThisThread();
        platform::ManualClock clock(0);
        loop.SetClock(clock);
        ktSocket_Answer_Broadcast answerer;
        ASSERT_TRUE(answerer.Open(0, 0));
        const platform::UniqueFd onA = DeviceSocket("za1", 0);
        answerer.m_nAnswerPort = PortOf(onA.Get());
        const auto probesAnswered = [&](int probes) {
            for (int i = 0; i < probes; ++i)
                Probe("za1", "ping", answerer.Port());
            // Every probe is read (one per notification).
            while (loop.Pump(0)) {
            }
            return Waiting(onA.Get()).size();
        };
        EXPECT_EQ(probesAnswered(200), static_cast<std::size_t>(ktSocket_Answer_Broadcast::kAnswersPerSecond));
        EXPECT_EQ(probesAnswered(5), 0u);
        clock.Advance(1000);
        EXPECT_EQ(probesAnswered(100), static_cast<std::size_t>(ktSocket_Answer_Broadcast::kAnswersPerSecond));
        loop.SetClock(platform::SystemClock());
    });
    if (!skipped.empty())
        GTEST_SKIP() << "Discovery needs a network namespace of its own: " << skipped;
}

TEST(DiscoveryAnswerTest, WithAnInternalAddressOnlyItsInterfaceIsAnswered)
{
    const std::string skipped = InNetworkNamespace([] {
        NullSink sink;
        AdminEndpoints endpoints(sink);
        const platform::UniqueFd onA = DeviceSocket("za1", 0);
        const platform::UniqueFd onB = DeviceSocket("zb1", PortOf(onA.Get()));
        AdminEndpointSettings settings;
        settings.bindAddress = "10.77.1.1";
        settings.listenPort = 0;
        settings.discoveryPort = 0;
        settings.answerPort = PortOf(onA.Get());
        endpoints.Open(settings);
        ASSERT_NE(endpoints.Answerer(), nullptr);

        // Answered in order: had the first probe been answered, its answer
        // would wait on "zb1" by the time the second one's arrives on "za1".
        Probe("zb1", "ping", endpoints.Answerer()->Port());
        Probe("za1", "ping", endpoints.Answerer()->Port());
        const auto answersA = AnswersOn(onA.Get());
        ASSERT_FALSE(answersA.empty());
        EXPECT_EQ(answersA.front(), GetLocalHostName());
        platform::EventLoop::ForThisThread().Pump(0);
        EXPECT_TRUE(Waiting(onB.Get()).empty());
    });
    if (!skipped.empty())
        GTEST_SKIP() << "Discovery needs a network namespace of its own: " << skipped;
}

TEST(DiscoveryAnswerTest, AnInternalAddressNoInterfaceHoldsOpensNoAnswer)
{
    NullSink sink;
    AdminEndpoints endpoints(sink);
    AdminEndpointSettings settings;
    settings.bindAddress = "192.0.2.77"; // a documentation address no machine holds
    settings.listenPort = 0;
    endpoints.Open(settings);
    EXPECT_EQ(endpoints.Answerer(), nullptr);
    // The discovery answer opens before the listener, whose lines follow.
    EXPECT_TRUE(std::any_of(sink.lines.begin(), sink.lines.end(), [](const std::string& line) {
        return line.find("Discovery port 22772 could not be opened: no interface holds 192.0.2.77") !=
               std::string::npos;
    }));
}

} // namespace

// The data channel's waits on a manual clock: a server that never connects
// or never sends ends the wait at the time-out, in no real time, and a
// stranger on the listener is turned away.

#include "common/ktFTPDataChannel.h"

#include "common/Dialog_with_Logfile_and_Trigger.h"
#include "common/ktFormat.h"
#include "tests/support/Loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

constexpr platform::Millis kTimeout = 300000;
constexpr platform::Millis kDeadline = 600000;

class RecordingSink : public Dialog_with_Logfile_and_Trigger {
public:
    void WriteLogLine(const std::string& text) override { lines.push_back(text); }
    void Trigger(int) override {}
    std::vector<std::string> lines;
};

// Connects from 127.0.0.2 to 127.0.0.1:port; the listener's backlog completes it.
RawConnection ConnectFromStranger(unsigned port)
{
    RawConnection connection(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    remote.sin_port = htons(static_cast<std::uint16_t>(port));
    if (bind(connection.Fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        connect(connection.Fd(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0)
        throw std::runtime_error("cannot connect from 127.0.0.2");
    return connection;
}

class DataChannelTest : public testing::Test {
protected:
    ~DataChannelTest() override { loop.SetClock(platform::SystemClock()); }

    void ExpectTimedOut(bool result)
    {
        EXPECT_FALSE(result);
        EXPECT_EQ(channel.FailureText(), FormatResourceString(TextId::DataTimeout));
        EXPECT_GE(clock.Now(), kTimeout);
    }

    platform::EventLoop& loop = platform::EventLoop::ForThisThread();
    platform::ManualClock clock{0, 20};
    // Set before the channel is made: its deadline runs on the loop's clock from then on.
    const bool clockSet = [this] {
        loop.SetClock(clock);
        return true;
    }();
    RecordingSink sink;
    ktFTPDataChannel channel{"127.0.0.1", kTimeout, kDeadline, &sink};
};

TEST_F(DataChannelTest, ServerThatNeverConnectsTimesOut)
{
    unsigned port = 0;
    ASSERT_TRUE(channel.Listen(port));
    EXPECT_NE(port, 0u);
    ExpectTimedOut(channel.Accept());
    EXPECT_TRUE(sink.lines.empty());
}

TEST_F(DataChannelTest, StrangerIsTurnedAwayAndNeverServed)
{
    unsigned port = 0;
    ASSERT_TRUE(channel.Listen(port));
    RawConnection stranger = ConnectFromStranger(port);
    stranger.Send("EVIL");
    ExpectTimedOut(channel.Accept());
    EXPECT_EQ(sink.lines, std::vector<std::string>{FormatResourceString(TextId::ForeignDataConnection, "127.0.0.2")});
    EXPECT_EQ(stranger.ReceiveAll(), ""); // closed on it
}

TEST_F(DataChannelTest, SilentServerTimesOutAReceive)
{
    RawListener server;
    ASSERT_TRUE(channel.StartConnect(server.Port()));
    ASSERT_TRUE(channel.WaitConnected());
    RawConnection peer = server.Accept();
    char buffer[16];
    peer.Send("abc");
    EXPECT_EQ(channel.Receive(buffer, sizeof buffer), 3);
    ExpectTimedOut(channel.Receive(buffer, sizeof buffer) >= 0);
}

// A server that sends one byte every 10 s never times out a receive, but the
// transfer as a whole ends at the channel's deadline.
TEST_F(DataChannelTest, DrippingServerIsCutOffAtTheDeadline)
{
    RawListener server;
    ASSERT_TRUE(channel.StartConnect(server.Port()));
    ASSERT_TRUE(channel.WaitConnected());
    RawConnection peer = server.Accept();
    int dripped = 0;
    // Bounded, so that a channel without the deadline ends at the time-out.
    const platform::Timer drip = loop.StartTimer(
        10000,
        [&] {
            if (dripped++ < 2 * kDeadline / 10000)
                peer.Send("x");
        },
        10000);
    char buffer[16];
    long got = 0;
    std::size_t received = 0;
    while ((got = channel.Receive(buffer, sizeof buffer)) > 0)
        received += static_cast<std::size_t>(got);
    EXPECT_EQ(got, -1);
    EXPECT_EQ(channel.FailureText(), FormatResourceString(TextId::DataTimeout));
    EXPECT_GE(clock.Now(), kDeadline);
    EXPECT_LT(clock.Now(), kDeadline + 20000);
    EXPECT_GT(received, 0u);
}

TEST_F(DataChannelTest, RefusedPassiveConnectionFails)
{
    ClosedPort nobody;
    ASSERT_TRUE(channel.StartConnect(nobody.Port()));
    EXPECT_FALSE(channel.WaitConnected());
    EXPECT_EQ(channel.FailureText(), FormatResourceString(TextId::DataConnectionBroken));
}

} // namespace

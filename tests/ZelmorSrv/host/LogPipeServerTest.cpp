/*
 * Exercises the log pipe server, a local stream socket that keeps recent published lines as
 * history, sends that history to each new client and then every newly published line. The fixture
 * starts a server at a socket in a fresh temporary folder before each test. The tests then check
 * the socket's mode, the takeover of a stale socket file, the replay of history, the client limit,
 * and that stuck or vanishing clients are dropped without disturbing the others.
 */
#include "ZelmorSrv/host/LogPipeServer.h"

#include "tests/support/LocalSockets.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Members are built in declaration order, so `path` is derived from `dir` before `server` starts
// on it, and `server` is destroyed before `dir` removes the folder.
class LogPipeServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(server.Start(path, error)) << error;
    }

    // Waits until the server holds `count` clients.
    bool WaitForClients(std::size_t count)
    {
        // Polls once a millisecond for at most 2000 tries, about two seconds, and reports whether
        // the count was reached in the end.
        for (int i = 0; i < 2000 && server.ClientCount() != count; ++i)
            std::this_thread::sleep_for(1ms);
        return server.ClientCount() == count;
    }

    static std::string Line(int n) { return "line " + std::to_string(n) + "\n"; }

    TempDir dir;
    std::string path = dir / "ZelmorLogPipe";
    LogPipeServer server;
};

TEST_F(LogPipeServerTest, SocketIsOwnerAndGroupOnlyAndStaleFileIsReplaced)
{
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0660u);

    // A second server finds the first one serving.
    LogPipeServer second;
    std::string error;
    EXPECT_FALSE(second.Start(path, error));
    EXPECT_EQ(error, "another process serves it");
    // A socket file left behind by a dead server is taken over.
    server.Stop();
    EXPECT_FALSE(std::filesystem::exists(path));
    {
        DatagramReceiver leftover(path); // any socket file with nobody accepting
        EXPECT_TRUE(second.Start(path, error)) << error;
    }
}

TEST_F(LogPipeServerTest, NewClientGetsTheLastHundredLinesThenEachNewLine)
{
    for (int i = 1; i <= 101; ++i)
        server.Publish(Line(i));
    ASSERT_EQ(server.History().size(), LogPipeServer::kHistoryLines);
    EXPECT_EQ(server.History().front(), Line(2));

    StreamClient client(path);
    ASSERT_TRUE(WaitForClients(1));
    server.Publish(Line(102));
    ASSERT_TRUE(client.ReadUntil(Line(102)));
    std::string expected;
    for (int i = 2; i <= 102; ++i)
        expected += Line(i);
    EXPECT_EQ(client.Received(), expected);
}

TEST_F(LogPipeServerTest, FlushSendsTheHistoryAgainAndAClientThatHangsUpIsClosedAtOnce)
{
    server.Publish(Line(1));
    server.Publish(Line(2));
    StreamClient reader(path);
    StreamClient halfClosed(path); // sends nothing more, still reads
    shutdown(halfClosed.Fd(), SHUT_WR);
    {
        StreamClient gone(path);
        ASSERT_TRUE(WaitForClients(3));
    }
    // Closed without waiting for the next line.
    EXPECT_TRUE(WaitForClients(2));
    ASSERT_TRUE(reader.ReadUntil(Line(2)));
    server.FlushHistory();
    ASSERT_TRUE(reader.ReadUntil(Line(2), 2));
    EXPECT_EQ(reader.Received(), Line(1) + Line(2) + Line(1) + Line(2));
    server.Publish(Line(3));
    EXPECT_TRUE(reader.ReadUntil(Line(3)));
    EXPECT_TRUE(halfClosed.ReadUntil(Line(3)));
}

// Clients that connect and hang up in numbers beyond the descriptor limit
// leave nothing behind; past kMaxClients a new client is refused, and none
// of those served is dropped for it.
TEST_F(LogPipeServerTest, ClientsAreBoundedAndHangUpsLeaveNothingBehind)
{
    // Each client is closed and counted back to zero before the next connects, so one descriptor
    // kept per hang-up would pile up over 1100 rounds.
    for (int i = 0; i < 1100; ++i) {
        {
            StreamClient passing(path);
            ASSERT_TRUE(WaitForClients(1)) << i;
        }
        ASSERT_TRUE(WaitForClients(0)) << i;
    }

    std::vector<std::unique_ptr<StreamClient>> served;
    for (std::size_t i = 0; i < LogPipeServer::kMaxClients; ++i)
        served.push_back(std::make_unique<StreamClient>(path));
    ASSERT_TRUE(WaitForClients(LogPipeServer::kMaxClients));
    StreamClient refused(path);
    // A ten-second receive timeout makes a refused client that is never closed fail the test
    // instead of hanging it; a recv result of 0 means the server closed it.
    const timeval limit{10, 0};
    setsockopt(refused.Fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char byte = 0;
    EXPECT_EQ(recv(refused.Fd(), &byte, 1, 0), 0); // closed by the server
    EXPECT_EQ(server.ClientCount(), LogPipeServer::kMaxClients);
    server.Publish(Line(1));
    for (const auto& client : served)
        EXPECT_TRUE(client->ReadUntil(Line(1)));
}

TEST_F(LogPipeServerTest, StuckClientIsDroppedWithoutBlockingOthers)
{
    StreamClient stuck(path);
    int small = 4096;
    setsockopt(stuck.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    StreamClient reader(path);
    ASSERT_TRUE(WaitForClients(2));
    const std::string line(1000, 'x');
    // Each line is 1000 bytes plus a newline, and 600 lines more than the backlog can hold are
    // sent, so the small-buffered `stuck` client must overflow kMaxClientBacklog.
    const int lines = static_cast<int>(LogPipeServer::kMaxClientBacklog / line.size()) + 600;
    std::size_t read = 0;
    for (int i = 0; i < lines; ++i) {
        server.Publish(line + "\n"); // returns at once although `stuck` reads nothing
        if (i % 50 == 0) {
            reader.ReadFor(1ms);
            read = reader.Received().size();
        }
    }
    server.Publish("last\n");
    ASSERT_TRUE(reader.ReadUntil("last\n", 1, 20s)) << read;
    EXPECT_EQ(server.ClientCount(), 1u);
    // The reader must get every byte: 1001 per line plus the 5 bytes of "last\n".
    EXPECT_EQ(reader.Received().size(), static_cast<std::size_t>(lines) * 1001 + 5);
}

TEST_F(LogPipeServerTest, ClientsThatLeaveAtOnceDoNotStopAccepting)
{
    server.Publish(Line(1));
    // Fifty clients shut both directions right after connecting, and a later client must still be
    // accepted and receive the history.
    for (int i = 0; i < 50; ++i) {
        StreamClient quick(path);
        shutdown(quick.Fd(), SHUT_RDWR);
    }
    StreamClient late(path);
    EXPECT_TRUE(late.ReadUntil(Line(1)));
}

} // namespace

// The mail body over a slow link: a receiving peer (slow_reader_peer.py) that
// takes the text at 4 KB/s through small buffers, as a relay server behind a
// 64 kbit/s dial-up line does, gets a mail whole.
//
// Scale: a 2 MB mail at 4 KB/s takes over eight minutes. The rule that once
// bounded the body (10 KB/s plus one time-out of the socket) is met by the
// rate alone once the time-out is small, so the test keeps the pace and
// shrinks both: a time-out of 2 s and a mail of 48 KB, of which the buffers
// of the link take some 9 KB at once. The sender then waits about 10 s for
// the link, where the old rule allowed 2 s + 4.8 s; the new one needs bytes
// taken within each time-out (the peer frees its buffer every half second)
// and 512 bytes in each span of the time-out plus a minute.

#include "common/ktSocket.h"
#include "tests/message/MessageTestFixture.h"
#include "tests/support/Process.h"
#include "tests/support/TestFiles.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

constexpr int kBytesPerSecond = 4096;

// Sets a small send buffer on this process's socket connected to `port` on
// loopback, so that the sender's side of the link holds little too (the
// kernel grows it to megabytes on loopback otherwise). True when found.
bool ShrinkSendBufferOfConnectionTo(unsigned port)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sin_family != AF_INET ||
            ntohs(peer.sin_port) != port)
            continue;
        const int bytes = 4096;
        return setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
    }
    return false;
}

// Waits up to 60 s for `path` to appear while `process` runs.
bool AwaitFile(const std::string& path, ChildProcess& process)
{
    for (int i = 0; i < 6000 && !std::filesystem::exists(path) && process.Running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return std::filesystem::exists(path);
}

} // namespace

class MessageTransferPeer : public MessageTest {};

TEST_F(MessageTransferPeer, MailCrossesALinkSlowerThanTheOldRateWhole)
{
    std::string text = "Subject: over the dial-up line\r\n\r\n";
    for (int line = 0; text.size() < 48 * 1024; ++line)
        text += (line % 7 == 0 ? "." : "") + std::string("line ") + std::to_string(line) + " of a long mail\r\n";
    std::string sent;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find("\r\n", start) + 2;
        sent += (text[start] == '.' ? "." : "") + text.substr(start, end - start);
        start = end;
    }
    sent += ".\r\n";
    cMessage m;
    m.AddData(text);

    const std::string portFile = File("port");
    const std::string bodyFile = File("body");
    ChildProcess peer;
    peer.Start({"python3", SLOW_READER_PEER_SCRIPT, portFile, bodyFile, std::to_string(kBytesPerSecond)},
               File("peer.out"));
    ASSERT_TRUE(AwaitFile(portFile, peer)) << ReadTextFile(File("peer.out"));
    const auto port = static_cast<unsigned>(std::stoi(ReadTextFile(portFile)));

    ktSocket socket;
    socket.m_nTimeout = 2;
    ASSERT_TRUE(socket.Create());
    ASSERT_TRUE(socket.Connect("127.0.0.1", port));
    ASSERT_TRUE(ShrinkSendBufferOfConnectionTo(port));
    EXPECT_NO_THROW(m.SendBody(socket));
    socket.m_nTimeout = 30; // the peer reads what the buffers still hold first
    EXPECT_EQ(socket.ReadReply(), "250 2.0.0 queued\r\n");
    socket.Close();

    ASSERT_TRUE(AwaitFile(bodyFile, peer));
    const std::string received = ReadTextFile(bodyFile);
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent);
}

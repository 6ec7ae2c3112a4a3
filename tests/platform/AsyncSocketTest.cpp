/*
 * Exercises the notification callbacks of AsyncSocket over real loopback sockets, driving the
 * thread's EventLoop by hand until an expected callback has happened. Recorder subclasses log the
 * callbacks they get, and each test starts a connect, accept or datagram, pumps the loop through
 * PumpUntil, then checks the order and error codes that were recorded. Raw peers from the test
 * support code play the other end, so the tests can choose when that end sends, closes or resets.
 * A per-thread resolver can be swapped in, and the last test restores the system one afterwards.
 */
#include "platform/net/AsyncSocket.h"
#include "platform/net/HostResolver.h"
#include "tests/support/Loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using platform::AsyncSocket;
using platform::EventLoop;

// Pumps the thread's loop until `done` holds (or a generous number of rounds passed).
bool PumpUntil(const std::function<bool()>& done)
{
    // The cap of 200 rounds at Pump(100) each keeps a callback that never comes from hanging the
    // test.
    for (int round = 0; round < 200 && !done(); ++round)
        EventLoop::ForThisThread().Pump(100);
    // Tests the condition once more, so the caller learns whether it holds and not merely that the
    // rounds ran out.
    return done();
}

// Records its notifications; reads one byte per receive notification.
class Recorder : public AsyncSocket {
public:
    void OnReceive(int) override
    {
        char c;
        // Reading one byte per notification makes each byte produce its own notification: "abc"
        // gives three receive events.
        if (Receive(&c, 1) == 1)
            received += c;
        events.emplace_back("receive");
    }
    void OnClose(int error) override
    {
        events.emplace_back("close");
        closeError = error;
        if (onClose)
            onClose();
    }
    void OnConnect(int error) override
    {
        events.emplace_back("connect");
        connectError = error;
    }
    void OnSend(int) override { ++sends; }
    void OnAccept(int) override { ++accepts; }

    std::vector<std::string> events;
    std::string received;
    // The -1 values mark "not yet told", and tests wait for them to become 0 or an errno.
    int closeError = -1;
    int connectError = -1;
    int sends = 0;
    int accepts = 0;
    std::function<void()> onClose;
};

bool Contains(const std::vector<std::string>& events, const std::string& name)
{
    return std::find(events.begin(), events.end(), name) != events.end();
}

TEST(AsyncSocket, ConnectIsToldAndFollowedBySend)
{
    RawListener server;
    Recorder client;
    ASSERT_TRUE(client.Create());
    // A nonblocking connect may finish at once or report EINPROGRESS; either is accepted, and the
    // callbacks decide.
    const bool now = client.Connect("127.0.0.1", server.Port());
    EXPECT_TRUE(now || client.LastError() == EINPROGRESS);
    // The first send notification comes only once the connect has completed, so OnConnect has run
    // by then.
    ASSERT_TRUE(PumpUntil([&] { return client.sends > 0; }));
    EXPECT_EQ(client.connectError, 0);
    std::string host;
    unsigned port = 0;
    ASSERT_TRUE(client.GetPeerName(host, port));
    EXPECT_EQ(host, "127.0.0.1");
    EXPECT_EQ(port, server.Port());
}

TEST(AsyncSocket, RefusedConnectIsToldAsAnError)
{
    ClosedPort closed;
    Recorder client;
    ASSERT_TRUE(client.Create());
    // If the refusal comes from Connect itself, no callback would follow, so the test cannot check
    // it.
    if (!client.Connect("127.0.0.1", closed.Port()) && client.LastError() != EINPROGRESS)
        GTEST_SKIP() << "refused at once";
    ASSERT_TRUE(PumpUntil([&] { return client.connectError >= 0; }));
    EXPECT_EQ(client.connectError, ECONNREFUSED);
    EXPECT_EQ(client.sends, 0);
}

TEST(AsyncSocket, CloseComesOnlyAfterEveryByteWasRead)
{
    RawListener server;
    Recorder client;
    ASSERT_TRUE(client.Create());
    client.Connect("127.0.0.1", server.Port());
    RawConnection peer = server.Accept();
    // Waiting for the connect before the peer sends makes "connect" the first recorded event.
    ASSERT_TRUE(PumpUntil([&] { return client.connectError == 0; }));
    peer.Send("abc");
    peer.Close();
    ASSERT_TRUE(PumpUntil([&] { return Contains(client.events, "close"); }));
    EXPECT_EQ(client.received, "abc");
    EXPECT_EQ(client.events, (std::vector<std::string>{"connect", "receive", "receive", "receive", "close"}));
    // An orderly shutdown by the peer reports 0, unlike the reset case.
    EXPECT_EQ(client.closeError, 0);
    // No second close notification.
    EXPECT_FALSE(EventLoop::ForThisThread().Pump(0));
}

TEST(AsyncSocket, ResetPeerGivesErrorsNotASignal)
{
    RawListener server;
    Recorder client;
    ASSERT_TRUE(client.Create());
    client.Connect("127.0.0.1", server.Port());
    RawConnection peer = server.Accept();
    ASSERT_TRUE(PumpUntil([&] { return client.connectError == 0; }));
    peer.Reset();
    ASSERT_TRUE(PumpUntil([&] { return Contains(client.events, "close"); }));
    EXPECT_EQ(client.closeError, ECONNRESET);
    // Sending into the reset connection must not raise SIGPIPE.
    const std::string data(100000, 'x');
    int result = 0;
    // Up to three sends of 100000 bytes each, stopping at the first negative result; the first may
    // still be accepted before the socket sees the reset.
    for (int i = 0; i < 3 && result >= 0; ++i)
        result = client.Send(data.data(), data.size());
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(client.LastError() == EPIPE || client.LastError() == ECONNRESET) << client.LastError();
}

// A listener that accepts into a list and deletes each child when it closes,
// from inside the child's own notification.
class OwningListener : public AsyncSocket {
public:
    void OnAccept(int) override
    {
        auto child = std::make_unique<Recorder>();
        if (!Accept(*child))
            return;
        Recorder* raw = child.get();
        // The closure holds the raw pointer, because the unique_ptr moves into the vector below.
        raw->onClose = [this, raw] {
            ++removed;
            // Deleting the child ends this closure too: nothing may follow.
            std::erase_if(children, [gone = raw](const auto& c) { return c.get() == gone; });
        };
        // onClose is set before the child goes into the list, so any close it reports finds its
        // handler.
        children.push_back(std::move(child));
    }
    std::vector<std::unique_ptr<Recorder>> children;
    int removed = 0;
};

TEST(AsyncSocket, ChildDeletedInsideItsOwnCloseNotification)
{
    OwningListener listener;
    ASSERT_TRUE(listener.Create(0, SOCK_STREAM, platform::kNotifyAll, "127.0.0.1"));
    ASSERT_TRUE(listener.Listen(5));
    std::string host;
    unsigned port = 0;
    ASSERT_TRUE(listener.GetSockName(host, port));
    {
        RawConnection a = RawConnection::ConnectTo(port);
        RawConnection b = RawConnection::ConnectTo(port);
        ASSERT_TRUE(PumpUntil([&] { return listener.children.size() == 2; }));
        a.Send("hi");
    }
    ASSERT_TRUE(PumpUntil([&] { return listener.removed == 2; }));
    EXPECT_TRUE(listener.children.empty());
}

// Counts receive notifications without reading.
class Notified : public AsyncSocket {
public:
    void OnReceive(int) override { ++notices; }
    int notices = 0;
};

TEST(AsyncSocket, DatagramIsToldOnceUntilReadAndCarriesItsSender)
{
    Notified receiver;
    Notified sender;
    ASSERT_TRUE(receiver.Create(0, SOCK_DGRAM, platform::kNotifyAll, "127.0.0.1"));
    ASSERT_TRUE(sender.Create(0, SOCK_DGRAM, platform::kNotifyAll, "127.0.0.1"));
    std::string host;
    unsigned port = 0;
    unsigned senderPort = 0;
    ASSERT_TRUE(receiver.GetSockName(host, port));
    ASSERT_TRUE(sender.GetSockName(host, senderPort));
    ASSERT_EQ(sender.SendTo("ping", 4, port, "127.0.0.1"), 4);
    ASSERT_TRUE(PumpUntil([&] { return receiver.notices == 1; }));
    // Pump(0) returning false shows the loop had nothing left to deliver while the datagram was
    // still unread.
    EXPECT_FALSE(EventLoop::ForThisThread().Pump(0)); // not told again while unread

    char buffer[16];
    std::string from;
    unsigned fromPort = 0;
    ASSERT_EQ(receiver.ReceiveFrom(buffer, sizeof buffer, from, fromPort), 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");
    EXPECT_EQ(from, "127.0.0.1");
    EXPECT_EQ(fromPort, senderPort);
}

// Answers names from a table; nothing goes to a DNS server.
class TableResolver : public platform::ImmediateHostResolver {
public:
    std::optional<std::uint32_t> ResolveIPv4(const std::string& host) override
    {
        if (host == "mail.test")
            return htonl(INADDR_LOOPBACK);
        return std::nullopt;
    }
};

TEST(AsyncSocket, NamesGoThroughTheThreadsResolver)
{
    TableResolver table;
    platform::SetThreadResolver(table);
    RawListener server;
    Recorder known;
    Recorder unknown;
    ASSERT_TRUE(known.Create());
    ASSERT_TRUE(unknown.Create());
    known.Connect("mail.test", server.Port());
    // An unknown name fails inside Connect, with no callback, and sets EHOSTUNREACH.
    EXPECT_FALSE(unknown.Connect("nowhere.test", server.Port()));
    EXPECT_EQ(unknown.LastError(), EHOSTUNREACH);
    EXPECT_TRUE(PumpUntil([&] { return known.connectError == 0; }));
    // Restores the system resolver so later tests on this thread do not use the table.
    platform::SetThreadResolver(platform::SystemResolver());
}

// Sends blocks of `block` on `client` until the socket takes no more; the bytes sent.
std::size_t FillSendQueue(AsyncSocket& client, const std::string& block)
{
    std::size_t sent = 0;
    for (int i = 0; i < 10000; ++i) {
        const int now = client.Send(block.data(), block.size());
        if (now > 0)
            sent += static_cast<std::size_t>(now);
        // A short count or -1 means the socket took no more; 10000 rounds bound the loop.
        if (now < static_cast<int>(block.size()))
            break;
    }
    return sent;
}

// The unsent queue counts what the peer has not taken; once the peer reads
// everything it is empty. A close with the discard set resets the
// connection: the peer never receives the rest, and reads an error.
TEST(AsyncSocket, UnsentBytesAndTheirDiscardOnClose)
{
    for (const bool discard : {false, true}) {
        SCOPED_TRACE(discard ? "discarded on close" : "taken by the peer");
        RawListener server;
        Recorder client;
        ASSERT_TRUE(client.Create());
        client.Connect("127.0.0.1", server.Port());
        RawConnection peer = server.Accept();
        ASSERT_TRUE(PumpUntil([&] { return client.connectError == 0; }));
        EXPECT_EQ(client.UnsentBytes(), std::optional<std::size_t>(0));

        const std::size_t sent = FillSendQueue(client, std::string(64 * 1024, 'x'));
        // value_or(0) treats "unknown" as empty, so the wait ends only on a real positive count.
        ASSERT_TRUE(PumpUntil([&] { return client.UnsentBytes().value_or(0) > 0; }));
        if (discard) {
            ASSERT_TRUE(client.SetDiscardUnsentOnClose(true));
            client.Close();
            // After Close there is no socket left to ask, so the count is unknown.
            EXPECT_EQ(client.UnsentBytes(), std::nullopt);
            EXPECT_LT(peer.ReceiveAll().size(), sent);
            continue;
        }
        std::size_t read = 0;
        // Reads until every byte sent has arrived; an empty part would mean the stream ended
        // early.
        while (read < sent) {
            const std::string part = peer.ReceiveSome();
            ASSERT_FALSE(part.empty());
            read += part.size();
        }
        EXPECT_TRUE(PumpUntil([&] { return client.UnsentBytes() == std::optional<std::size_t>(0); }));
    }
}

} // namespace

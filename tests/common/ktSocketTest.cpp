#include "common/ktSocket.h"

#include "common/Dialog_with_Logfile_and_Trigger.h"
#include "common/ktException.h"
#include "common/ktFormat.h"
#include "common/ktLineFraming.h"
#include "platform/net/HostResolver.h"
#include "tests/support/LineFlood.h"
#include "tests/support/Loopback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::string_literals;
using platform::EventLoop;

class RecordingSink : public Dialog_with_Logfile_and_Trigger {
public:
    void WriteLogLine(const std::string& text) override { lines.push_back(text); }
    void Trigger(int) override {}
    std::vector<std::string> lines;
};

// Answers "mail.test" with loopback and nothing else: no DNS query leaves the test.
class TableResolver : public platform::ImmediateHostResolver {
public:
    std::optional<std::uint32_t> ResolveIPv4(const std::string& host) override
    {
        if (host == "mail.test")
            return htonl(INADDR_LOOPBACK);
        return std::nullopt;
    }
};

// The text of the ktException that `call` throws, or "" when it returns.
template <typename Call> std::string ThrownText(Call call)
{
    try {
        call();
    } catch (const ktException& e) {
        return e.GetText();
    }
    return {};
}

std::string Text(TextId id)
{
    return FormatResourceString(id);
}

// A ktSocket connected to a raw loopback peer, on a manual clock that moves
// only when the thread waits, so minutes of time-out pass in milliseconds.
class LineSocketTest : public testing::Test {
protected:
    LineSocketTest()
    {
        loop.SetClock(clock);
        platform::SetThreadResolver(resolver);
    }
    ~LineSocketTest() override
    {
        loop.SetClock(platform::SystemClock());
        platform::SetThreadResolver(platform::SystemResolver());
    }

    void ConnectPair()
    {
        socket.m_nTimeout = 60;
        ASSERT_TRUE(socket.Create());
        ASSERT_TRUE(socket.Connect("mail.test", server.Port()));
        peer = server.Accept();
    }

    // Runs `task` on the loop after `ms` of clock time, every `ms` when `repeat`.
    void At(platform::Millis ms, std::function<void()> task, bool repeat = false)
    {
        timers.push_back(loop.StartTimer(ms, std::move(task), repeat ? ms : 0));
    }

    EventLoop& loop = EventLoop::ForThisThread();
    platform::ManualClock clock{0, 20};
    TableResolver resolver;
    RawListener server;
    ktSocket socket;
    RawConnection peer;
    std::vector<platform::Timer> timers;
};

TEST_F(LineSocketTest, LineInTwoPiecesIsReturnedOnceWhole)
{
    ConnectPair();
    peer.Send("+OK he");
    At(10000, [&] { peer.Send("llo\r\nnext"); });
    EXPECT_EQ(socket.ReadLine(), "+OK hello\r\n");
    EXPECT_EQ(socket.GetLineCount(), 0);
    EXPECT_EQ(socket.ReadAll(), "next");
}

TEST_F(LineSocketTest, PartialTextAtCloseIsReturnedThenCloseThrows)
{
    ConnectPair();
    peer.Send("ok\r\nabc");
    peer.Close();
    EXPECT_EQ(socket.ReadLine(), "ok\r\n");
    EXPECT_EQ(socket.ReadLine(), "abc");
    EXPECT_EQ(ThrownText([&] { socket.ReadLine(); }), Text(TextId::ConnectionClosed));
    EXPECT_EQ(ThrownText([&] { socket.ReadReply(); }), Text(TextId::ConnectionClosed));
}

TEST_F(LineSocketTest, CloseWhileReadLineWaitsGivesEmptyText)
{
    ConnectPair();
    At(5000, [&] { peer.Close(); });
    EXPECT_EQ(socket.ReadLine(), "");
    EXPECT_LT(clock.Now(), 60000);
}

// A byte every 30 s keeps the 60-s time-out from running out, but falls
// below the progress floor: fewer than 512 bytes in 60 s plus a minute.
TEST_F(LineSocketTest, TricklingPeerEndsReadLineBelowTheProgressFloorButReadReplyAtTimeOut)
{
    ConnectPair();
    At(
        30000, [&] { peer.Send("x"); }, true);

    const platform::Millis lineStart = clock.Now();
    EXPECT_EQ(socket.ReadLine(), "");
    EXPECT_GE(clock.Now() - lineStart, 120000);
    EXPECT_LT(clock.Now() - lineStart, 121000);

    const platform::Millis replyStart = clock.Now();
    EXPECT_EQ(ThrownText([&] { socket.ReadReply(); }), Text(TextId::TimeoutMessage));
    EXPECT_GE(clock.Now() - replyStart, 60000);
    EXPECT_LT(clock.Now() - replyStart, 61000);
}

// A line whose text keeps coming above the progress floor (100 bytes every
// 10 s) is waited for however long it takes: here ten minutes.
TEST_F(LineSocketTest, ReadLineWaitsForALineThatKeepsComingAboveTheProgressFloor)
{
    ConnectPair();
    At(
        10000, [&] { peer.Send(std::string(100, 'x')); }, true);
    At(605000, [&] { peer.Send("\r\n"); });
    EXPECT_EQ(socket.ReadLine(), std::string(6000, 'x') + "\r\n");
    EXPECT_FALSE(socket.m_bReadCutOff);
    EXPECT_GE(clock.Now(), 605000);
}

// Every way ReadLine returns sets or clears the cut-off flag: only text
// coming slower than the progress floor sets it.
TEST_F(LineSocketTest, OnlyTheProgressFloorMarksReadLineCutOff)
{
    ConnectPair();
    socket.m_bReadCutOff = true; // left from an earlier read: a queued line clears it
    peer.Send("+OK\r\nabc");
    EXPECT_EQ(socket.ReadLine(), "+OK\r\n");
    EXPECT_FALSE(socket.m_bReadCutOff);

    At(
        30000, [&] { peer.Send("x"); }, true);
    EXPECT_EQ(socket.ReadLine(), "");
    EXPECT_TRUE(socket.m_bReadCutOff);

    timers.clear();
    At(1000, [&] { peer.Send("\r\n"); });
    EXPECT_TRUE(socket.ReadLine().starts_with("abcx"));
    EXPECT_FALSE(socket.m_bReadCutOff);

    // An empty line is not a cut-off.
    peer.Send("\r\n");
    EXPECT_EQ(socket.ReadLine(), "\r\n");
    EXPECT_FALSE(socket.m_bReadCutOff);

    socket.m_bReadCutOff = true;
    At(1000, [&] { socket.Abort(); });
    EXPECT_EQ(socket.ReadLine(), "");
    EXPECT_FALSE(socket.m_bReadCutOff);
}

// Reading every line into one string gives what ReadLine() gives (empty
// lines, a line with a lone CR, a cut-off, the partial text at a close) and hands the
// string's own memory round the queue instead of allocating per line.
TEST_F(LineSocketTest, ReadLineIntoOneStringGivesTheSameLinesAndReusesItsMemory)
{
    ConnectPair();
    std::vector<std::string> expected;
    for (int i = 0; i < 64; ++i)
        expected.push_back(i % 7 == 3 ? "\r\n" : "line " + std::to_string(i) + std::string(i % 40, 'x') + "\r\n");
    expected.emplace_back("lone\rpair\r\n");
    std::string text;
    for (const std::string& line : expected)
        text += line;
    peer.Send(text + "par");

    std::string line = "stale";
    line.reserve(500);
    const char* const own = line.data();
    bool ownCameBack = false;
    for (const std::string& wanted : expected) {
        socket.ReadLine(line);
        EXPECT_EQ(line, wanted);
        EXPECT_FALSE(socket.m_bReadCutOff);
        ownCameBack = ownCameBack || line.data() == own;
    }
    EXPECT_TRUE(ownCameBack);

    At(
        30000, [&] { peer.Send("x"); }, true);
    socket.ReadLine(line);
    EXPECT_EQ(line, "");
    EXPECT_TRUE(socket.m_bReadCutOff);

    timers.clear();
    peer.Close();
    socket.ReadLine(line);
    EXPECT_TRUE(line.starts_with("parx")) << line;
    EXPECT_FALSE(socket.m_bReadCutOff);
    EXPECT_EQ(ThrownText([&] { socket.ReadLine(line); }), Text(TextId::ConnectionClosed));
}

// TakeWholeLines gives in one run the lines ReadLine would give one by one,
// as far as they have come whole, end with CR LF, fit and are taken by the
// filter; ReadLine then goes on with the rest as if every line had been read
// alone.
TEST_F(LineSocketTest, TakeWholeLinesGivesInRunsWhatReadLineWouldGive)
{
    const std::string many = [] {
        std::string text; // more than one framing step, so queued and unframed lines both come
        for (int i = 0; i < 100; ++i)
            text += "line " + std::to_string(i) + "\r\n";
        return text;
    }();
    struct Case {
        const char* what;
        std::string sent;
        std::size_t maxBytes;
        std::string run;                // what the first TakeWholeLines gives
        std::vector<std::string> after; // what ReadLine gives next
        bool traced = false;
    };
    const Case cases[] = {
        {"plain lines", "a\r\nbc\r\n", 100, "a\r\nbc\r\n", {}},
        {"queued and unframed lines", many, 100000, many, {}},
        {"no more than fits", "a\r\nbc\r\nd\r\n", 6, "a\r\n", {"bc\r\n", "d\r\n"}},
        {"a bare LF stays in its line", "a\nb\r\nc\r\n", 100, "a\nb\r\nc\r\n", {}},
        {"a lone CR stays in its line", "a\r\nb\rc\r\nd\r\n", 100, "a\r\nb\rc\r\nd\r\n", {}},
        {"a NUL byte in a framed line", std::string("a\r\nx\0y\r\n", 8), 100, "a\r\nx y\r\n", {}},
        {"a NUL byte not framed yet", many + std::string("x\0y\r\nz\r\n", 8), 100000, many, {"x y\r\n", "z\r\n"}},
        {"a lone CR not framed yet", many + "b\rc\r\nd\r\n", 100000, many + "b\rc\r\nd\r\n", {}},
        {"a lone CR before a line the filter leaves", many + "b\r.c\r\n.d\r\n", 100000, many + "b\r.c\r\n", {".d\r\n"}},
        {"a line the filter leaves, not framed yet", many + ".b\r\n", 100000, many, {".b\r\n"}},
        {"no more than fits, not framed yet", many + "tail\r\n", many.size() + 5, many, {"tail\r\n"}},
        {"a CR that may yet start a pair", "a\r\nb\r", 100, "a\r\n", {}},
        {"a line the filter leaves", "a\r\n.b\r\nc\r\n", 100, "a\r\n", {".b\r\n", "c\r\n"}},
        {"lines that lose their first byte", "-a\r\nb\r\n--c\r\n-\r\n", 100, "a\r\nb\r\n-c\r\n\r\n", {}},
        {"lines that lose their first byte, not framed yet",
         many + "-a\r\nb\r\n--c\r\n-\r\n",
         100000,
         many + "a\r\nb\r\n-c\r\n\r\n",
         {}},
        {"traced", "a\r\nb\r\n", 100, "", {"a\r\n", "b\r\n"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ktSocket reader;
        RecordingSink sink;
        sink.m_bTraceTraffic = c.traced;
        reader.m_pSink = &sink;
        reader.m_nTimeout = 60;
        ASSERT_TRUE(reader.Create());
        ASSERT_TRUE(reader.Connect("mail.test", server.Port()));
        RawConnection writer = server.Accept();
        writer.Send(c.sent);
        int lines = static_cast<int>(c.after.size()); // every line sent, once it has come
        for (std::size_t end = c.run.find("\r\n"); end != std::string::npos; end = c.run.find("\r\n", end + 2))
            ++lines;
        for (int pumps = 0; reader.GetLineCount() < lines && pumps < 1000; ++pumps)
            loop.Pump(10);

        // Lines that begin with a dot are left, those that begin with a dash lose it.
        ktLineFilterOf filter([](std::string_view line) {
            if (line.starts_with('.'))
                return ktLineFilter::Verdict::Leave;
            return line.starts_with('-') ? ktLineFilter::Verdict::DropFirstByte : ktLineFilter::Verdict::Take;
        });
        std::string run = "kept";
        EXPECT_EQ(reader.TakeWholeLines(run, c.maxBytes, filter), c.run.size());
        EXPECT_EQ(run, "kept" + c.run);
        for (const std::string& line : c.after)
            EXPECT_EQ(reader.ReadLine(), line);
        EXPECT_FALSE(reader.HasLine());
    }
}

TEST_F(LineSocketTest, CloseWhileReadLineWaitsIsNoCutOff)
{
    ConnectPair();
    socket.m_bReadCutOff = true;
    peer.Send("par");
    At(5000, [&] { peer.Close(); });
    EXPECT_EQ(socket.ReadLine(), "par");
    EXPECT_FALSE(socket.m_bReadCutOff);
}

TEST_F(LineSocketTest, SilentPeerTimesOutReadLine)
{
    ConnectPair();
    const platform::Millis start = clock.Now();
    EXPECT_EQ(ThrownText([&] { socket.ReadLine(); }), Text(TextId::TimeoutMessage));
    EXPECT_GE(clock.Now() - start, 60000);
    EXPECT_LT(clock.Now() - start, 61000);
}

TEST_F(LineSocketTest, ReadReplySkipsShortLinesAndTrimsLeadingWhiteSpace)
{
    ConnectPair();
    peer.Send("\r\n   \r\n  \t+OK go\r\n1\r\n");
    EXPECT_EQ(socket.ReadReply(), "+OK go\r\n");
    EXPECT_EQ(socket.ReadReply(), "1\r\n");
}

// ReadReply waits on the connection and returns as the reply arrives, however
// the peer's bytes are cut, and tells a close from a slow reply at once.
TEST_F(LineSocketTest, ReadReplyTakesRepliesAsTheyArriveAndNoticesTheClose)
{
    struct Piece {
        platform::Millis at; // clock time of the send, from the start of the case
        std::string bytes;   // "" closes the connection
    };
    const struct {
        const char* name;
        std::vector<Piece> pieces;
        std::vector<std::string> replies;
    } cases[] = {
        {"multi-line reply in one read",
         {{0, "250-first\r\n250-second\r\n250 last\r\n"}, {1000, ""}},
         {"250-first\r\n", "250-second\r\n", "250 last\r\n"}},
        {"reply cut inside and between its lines",
         {{0, "25"}, {1000, "0-a\r"}, {2000, "\n250 b"}, {3000, "\r\n"}, {4000, ""}},
         {"250-a\r\n", "250 b\r\n"}},
        {"reply and close in one read", {{0, "221 bye\r\n"}, {0, ""}}, {"221 bye\r\n"}},
        {"close without a reply", {{5000, ""}}, {}},
    };
    for (const auto& c : cases) {
        ktSocket reader;
        reader.m_nTimeout = 60;
        ASSERT_TRUE(reader.Create());
        ASSERT_TRUE(reader.Connect("mail.test", server.Port()));
        RawConnection writer = server.Accept();
        const platform::Millis start = clock.Now();
        for (const Piece& piece : c.pieces) {
            const auto send = [&writer, bytes = piece.bytes] { bytes.empty() ? writer.Close() : writer.Send(bytes); };
            if (piece.at == 0)
                send();
            else
                At(piece.at, send);
        }
        for (const std::string& reply : c.replies)
            EXPECT_EQ(reader.ReadReply(), reply) << c.name;
        EXPECT_EQ(ThrownText([&] { reader.ReadReply(); }), Text(TextId::ConnectionClosed)) << c.name;
        // Each wait ended with what it waited for, never at the time-out.
        EXPECT_LE(clock.Now() - start, c.pieces.back().at + 1000) << c.name;
        timers.clear();
    }
}

TEST_F(LineSocketTest, WriteLineSendsTextUnchangedAndLoneLfAsCrLf)
{
    ConnectPair();
    EXPECT_EQ(socket.WriteLine("\n"), 2);
    EXPECT_EQ(socket.WriteLine("NOOP"), 4);
    socket.Close();
    EXPECT_EQ(peer.ReceiveAll(), "\r\nNOOP");
}

TEST_F(LineSocketTest, WriteLineOnClosedSocketTracesThenThrows)
{
    RecordingSink sink;
    sink.m_bTraceTraffic = true;
    ConnectPair();
    socket.m_pSink = &sink;
    socket.Close();
    EXPECT_EQ(ThrownText([&] { socket.WriteLine("QUIT\r\n"); }), Text(TextId::ConnectionClosed));
    EXPECT_EQ(sink.lines, (std::vector<std::string>{">QUIT\r"}));
}

TEST_F(LineSocketTest, ConnectFailures)
{
    ClosedPort closed;
    ktSocket refused;
    refused.m_nTimeout = 60;
    ASSERT_TRUE(refused.Create());
    const platform::Millis start = clock.Now();
    const std::string text = ThrownText([&] { EXPECT_FALSE(refused.Connect("127.0.0.1", closed.Port())); });
    EXPECT_TRUE(text.empty() || text == Text(TextId::ConnectDenied)) << text;
    EXPECT_LT(clock.Now() - start, 60000);

    ktSocket unknown;
    ASSERT_TRUE(unknown.Create());
    EXPECT_EQ(ThrownText([&] { unknown.Connect("nowhere.test", server.Port()); }), Text(TextId::ConnectDenied));

    // A listener whose queue is full leaves the handshake unanswered.
    RawListener full(0);
    RawConnection first = RawConnection::ConnectTo(full.Port());
    ktSocket unanswered;
    unanswered.m_nTimeout = 60;
    ASSERT_TRUE(unanswered.Create());
    EXPECT_EQ(ThrownText([&] { unanswered.Connect("127.0.0.1", full.Port()); }), Text(TextId::TimeoutConnect));
}

// A listener that keeps its accepted connections and deletes each one when it
// closes, as the administration listeners do.
class Listener : public ktSocket {
public:
    void OnAccept(int) override
    {
        auto child = std::make_unique<ktSocket>();
        if (!Accept(*child))
            return;
        child->m_pParent = this;
        children.push_back(std::move(child));
        ++accepted;
    }
    void OnChildClosed(ktSocket* child) override
    {
        std::erase_if(children, [child](const auto& c) { return c.get() == child; });
    }
    std::vector<std::unique_ptr<ktSocket>> children;
    int accepted = 0;
};

TEST_F(LineSocketTest, ListenerServesAndDeletesChildrenWhileAnotherSocketWaits)
{
    Listener listener;
    ASSERT_TRUE(listener.CreateBound(0, SOCK_STREAM, platform::kNotifyAll, "127.0.0.1"));
    ASSERT_TRUE(listener.Listen(5));
    std::string host;
    unsigned port = 0;
    ASSERT_TRUE(listener.GetSockName(host, port));
    ConnectPair();

    std::optional<RawConnection> viewer;
    std::size_t childrenSeen = 0;
    At(1000, [&] { viewer = RawConnection::ConnectTo(port); });
    At(2000, [&] {
        childrenSeen = listener.children.size();
        viewer->Send("t");
        viewer->Close();
    });
    At(3000, [&] { peer.Send("+OK done\r\n"); });

    EXPECT_EQ(socket.ReadLine(), "+OK done\r\n");
    EXPECT_EQ(listener.accepted, 1);
    EXPECT_EQ(childrenSeen, 1u);
    EXPECT_TRUE(listener.children.empty());
}

TEST_F(LineSocketTest, PeerResetGivesAnException)
{
    ConnectPair();
    peer.Reset();
    const std::string big(1 << 20, 'x');
    socket.WriteLine(big); // may fail with -1; must not kill the process
    EXPECT_EQ(ThrownText([&] { socket.ReadReply(); }), Text(TextId::ConnectionClosed));
}

// A line longer than the socket keeps is read through to its CR LF and
// dropped: the read in its place throws with the line's length (a lone CR
// inside it ends nothing), and the lines after it follow over the same
// connection, for ReadLine and ReadReply alike. A peer that closes inside
// such a line ends it there.
TEST_F(LineSocketTest, LongLinesAreDroppedAndTheConnectionGoesOn)
{
    ConnectPair();
    platform::SteadyClock real;
    loop.SetClock(real); // the peer writes from a thread
    // Longer than the limit by more than the socket takes in at once: a line
    // that ends in the same receive as the one that crossed the limit is kept.
    constexpr std::size_t kBeyond = 1024 * 1024;
    const std::string first = std::string(kMaxPendingBytes, 'x') + "\r" + std::string(kBeyond, 'y');
    const std::string second(kMaxPendingBytes + kBeyond, 'z');
    const std::string third(kMaxPendingBytes + kBeyond + 7, 'w');
    std::thread flood([&] {
        try {
            peer.Send("+OK\r\n" + first + "\r\n+OK next\r\n");
            peer.Send(second + "\r\n+OK last\r\n" + third);
            peer.Close();
        } catch (const std::exception&) {
            // the socket hung up on us: the checks below fail
        }
    });
    const auto dropped = [&](auto read) -> std::uint64_t {
        try {
            read();
        } catch (const ktLineTooLong& e) {
            return e.Bytes();
        }
        return 0;
    };
    EXPECT_EQ(socket.ReadLine(), "+OK\r\n");
    EXPECT_EQ(dropped([&] { socket.ReadLine(); }), first.size() + 2);
    EXPECT_EQ(socket.ReadLine().substr(0, 20), "+OK next\r\n");
    EXPECT_EQ(dropped([&] { socket.ReadReply(); }), second.size() + 2);
    EXPECT_EQ(socket.ReadReply().substr(0, 20), "+OK last\r\n");
    EXPECT_EQ(dropped([&] { socket.ReadLine(); }), third.size());
    EXPECT_EQ(ThrownText([&] { socket.ReadLine(); }), Text(TextId::ConnectionClosed));
    flood.join();
}

// A socket that notes the most lines one receive notification queued.
class CountingSocket : public ktSocket {
public:
    void OnReceive(int error) override
    {
        const int before = GetLineCount();
        ktSocket::OnReceive(error);
        mostPerCall = std::max(mostPerCall, GetLineCount() - before);
    }
    int mostPerCall = 0;
};

// A peer that floods short lines must neither hold the reader nor fill the
// memory: the first line comes at once, the queue stays within its bounds while
// the peer waits in flow control, and every line still arrives in order.
TEST_F(LineSocketTest, FloodOfShortLinesIsTakenInBoundedSteps)
{
    platform::SteadyClock real;
    loop.SetClock(real); // the peer writes from a thread
    CountingSocket flooded;
    flooded.m_nTimeout = 60;
    ASSERT_TRUE(flooded.Create());
    ASSERT_TRUE(flooded.Connect("mail.test", server.Port()));
    RawConnection flooder = server.Accept();

    constexpr std::size_t kLinesPerWrite = 32768;
    constexpr std::size_t kWrites = 512; // 32 MiB, 16 Mi lines: more than the kernel buffers hold
    const std::string burst = BlankLines(kLinesPerWrite);
    std::atomic<std::size_t> written{0};
    std::thread flood([&] {
        for (std::size_t i = 0; i < kWrites; ++i) {
            flooder.Send(burst);
            written += burst.size();
        }
    });

    EXPECT_EQ(flooded.ReadLine(), "\r\n");
    // Serve the loop a while: the reader takes nothing, so nothing more may come in.
    ExpectQueueBoundedWhileUnread(loop, real, flooded);
    EXPECT_LE(flooded.mostPerCall, MostQueuedBlankLines());
    EXPECT_LT(written.load(), kWrites * burst.size()); // the peer is held back

    const bool allBlank = ReadBlankLines(flooded, kWrites * kLinesPerWrite - 1);
    flood.join();
    EXPECT_TRUE(allBlank);
    EXPECT_EQ(flooded.GetLineCount(), 0);
    EXPECT_LE(flooded.mostPerCall, MostQueuedBlankLines());
}

TEST_F(LineSocketTest, LargeWriteCompletesAgainstSlowReader)
{
    platform::SteadyClock real;
    loop.SetClock(real);
    ConnectPair();
    // More than the loopback buffers hold, so the text goes out in parts.
    const std::string text = std::string(16 << 20, 'm') + "\r\n";
    std::string received;
    std::thread reader([&] {
        for (std::string part = peer.ReceiveSome(16384); !part.empty(); part = peer.ReceiveSome(16384)) {
            received += part;
            if (received.size() % (1 << 20) < 16384)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    EXPECT_EQ(socket.WriteLine(text), static_cast<int>(text.size()));
    socket.Close();
    reader.join();
    EXPECT_EQ(received.size(), text.size());
    EXPECT_EQ(received, text);
}

// A limit of m_Deadlines ends a wait that data would stretch: the time-outs
// restart with each byte, the deadline does not. It closes the connection
// and names itself; a reader of queued lines meets it without a wait.
TEST_F(LineSocketTest, DeadlinesEndTheWaitsThatArrivingDataWouldStretch)
{
    const std::string expired = FormatResourceString(TextId::TimeLimit, "the test (10 s)");
    ConnectPair();
    At(
        1000, [&] { peer.Send("x"); }, true);
    socket.m_Deadlines.Set(ktDeadlines::Slot::Transfer, clock.Now() + 10000, "the test (10 s)");
    const platform::Millis start = clock.Now();
    EXPECT_EQ(ThrownText([&] { socket.ReadLine(); }), expired);
    EXPECT_GE(clock.Now() - start, 10000);
    EXPECT_LT(clock.Now() - start, 11000);
    EXPECT_TRUE(socket.m_bClosed);
    EXPECT_EQ(peer.ReceiveSome(), ""); // the peer sees the end

    // The earlier of the two limits counts, for replies too.
    timers.clear();
    ktSocket replying;
    replying.m_nTimeout = 60;
    ASSERT_TRUE(replying.Create());
    ASSERT_TRUE(replying.Connect("mail.test", server.Port()));
    RawConnection silent = server.Accept();
    replying.m_Deadlines.Set(ktDeadlines::Slot::Connection, clock.Now() + 30000, "the connection (30 s)");
    replying.m_Deadlines.Set(ktDeadlines::Slot::Transfer, clock.Now() + 40000, "the reply (40 s)");
    EXPECT_EQ(ThrownText([&] { replying.ReadReply(); }),
              FormatResourceString(TextId::TimeLimit, "the connection (30 s)"));

    // Queued lines are read without a wait, and still within a few lines.
    ktSocket flooded;
    flooded.m_nTimeout = 60;
    ASSERT_TRUE(flooded.Create());
    ASSERT_TRUE(flooded.Connect("mail.test", server.Port()));
    RawConnection flooding = server.Accept();
    std::string lines;
    for (int i = 0; i < 1000; ++i)
        lines += "line\r\n";
    flooding.Send(lines);
    EXPECT_EQ(flooded.ReadLine(), "line\r\n");
    flooded.m_Deadlines.Set(ktDeadlines::Slot::Transfer, clock.Now(), "the test (0 s)");
    int read = 0;
    EXPECT_EQ(ThrownText([&] {
                  for (; read < 1000; ++read)
                      flooded.ReadLine();
              }),
              FormatResourceString(TextId::TimeLimit, "the test (0 s)"));
    EXPECT_LE(read, ktSocket::kLinesPerLimitCheck);
}

// A quit request of the thread's loop (the service's stop, made on another
// thread) ends a read, a reply wait and a send that a silent or stalled peer
// holds, at once and without waiting for a time-out: each throws
// ktConnectionEnded with the stop text and closes the connection. Each runs on
// a thread of its own, whose loop stays quitting.
TEST(QuitRequestTest, EndsEveryWaitOfASocketAtOnce)
{
    const std::vector<std::pair<const char*, std::function<void(ktSocket&)>>> waits = {
        {"ReadLine", [](ktSocket& socket) { socket.ReadLine(); }},
        {"ReadReply", [](ktSocket& socket) { socket.ReadReply(); }},
        {"WriteLine to a peer that reads nothing",
         [](ktSocket& socket) { socket.WriteLine(std::string(64 << 20, 'm') + "\r\n"); }},
    };
    for (const auto& entry : waits) {
        SCOPED_TRACE(entry.first);
        const std::function<void(ktSocket&)>& wait = entry.second;
        RawListener server;
        std::string thrown;
        bool ended = false;
        std::atomic<EventLoop*> waiting{nullptr};
        std::thread worker([&] {
            EventLoop& loop = EventLoop::ForThisThread();
            ktSocket socket;
            socket.m_nTimeout = 600; // a time-out would mean the quit did not count
            ASSERT_TRUE(socket.Create());
            ASSERT_TRUE(socket.Connect("127.0.0.1", server.Port()));
            waiting = &loop;
            try {
                wait(socket);
            } catch (const ktConnectionEnded& e) {
                thrown = e.GetText();
                ended = socket.m_bClosed;
            } catch (const ktException& e) {
                thrown = e.GetText();
            }
        });
        RawConnection peer = server.Accept();
        while (waiting.load() == nullptr)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // let it wait
        waiting.load()->Quit();
        worker.join();
        EXPECT_EQ(thrown, Text(TextId::Stopping));
        EXPECT_TRUE(ended);
    }
}

struct TraceCase {
    const char* written;
    const char* traced;
};

TEST_F(LineSocketTest, TraceMasksSecretsOfSingleLines)
{
    const TraceCase cases[] = {
        {"USER bob\r\n", ">USER bob\r"},
        {"PASS s3cret\r\n", ">PASS ****\r"},
        {"pass s3cret\r\n", ">pass ****\r"},
        {"a1 LOGIN bob s3cret\r\n", ">a1 LOGIN ****\r"},
        {"LOGIN bob s3cret\r\n", ">LOGIN ****\r"},
        {"a2 SELECT INBOX\r\n", ">a2 SELECT INBOX\r"},
        {"QUIT\r\n", ">QUIT\r"},
    };
    RecordingSink sink;
    sink.m_bTraceTraffic = true;
    ConnectPair();
    socket.m_pSink = &sink;
    for (const TraceCase& c : cases) {
        sink.lines.clear();
        socket.WriteLine(c.written);
        EXPECT_EQ(sink.lines, (std::vector<std::string>{c.traced})) << c.written;
    }
}

// A group of pipelined commands written at once is traced one line each,
// each line masked on its own.
TEST_F(LineSocketTest, TraceOfAGroupOfCommandsIsOneLineEach)
{
    RecordingSink sink;
    sink.m_bTraceTraffic = true;
    ConnectPair();
    socket.m_pSink = &sink;
    socket.WriteLine("zelmor7kt FETCH 1 (BODY.PEEK[])\r\na2 LOGIN bob s3cret\r\nDELE 3\r\n");
    EXPECT_EQ(sink.lines,
              (std::vector<std::string>{">zelmor7kt FETCH 1 (BODY.PEEK[])\r", ">a2 LOGIN ****\r", ">DELE 3\r"}));
}

TEST_F(LineSocketTest, TraceMasksTheAnswersOfAnAuthenticationExchange)
{
    RecordingSink sink;
    sink.m_bTraceTraffic = true;
    ConnectPair();
    socket.m_pSink = &sink;
    // SMTP AUTH LOGIN, then an IMAP AUTHENTICATE with its continuation.
    socket.WriteLine("AUTH LOGIN\r\n");
    peer.Send("334 VXNlcm5hbWU6\r\n");
    socket.ReadReply();
    socket.WriteLine("Ym9i\r\n");
    peer.Send("334 UGFzc3dvcmQ6\r\n");
    socket.ReadReply();
    socket.WriteLine("czNjcmV0\r\n");
    peer.Send("235 2.7.0 Authentication successful\r\n");
    socket.ReadReply();
    socket.WriteLine("MAIL FROM:<bob@example.org>\r\n");
    socket.WriteLine("a1 AUTHENTICATE PLAIN\r\n");
    peer.Send("+ \r\n");
    socket.ReadLine();
    socket.WriteLine("AGJvYgBzM2NyZXQ=\r\n");
    peer.Send("a1 OK done\r\n");
    socket.ReadLine();
    socket.WriteLine("a2 LOGOUT\r\n");

    const std::vector<std::string> expected = {
        ">AUTH ****\r",
        "<334 VXNlcm5hbWU6\r\n",
        ">****\r",
        "<334 UGFzc3dvcmQ6\r\n",
        ">****\r",
        "<235 2.7.0 Authentication successful\r\n",
        ">MAIL FROM:<bob@example.org>\r",
        ">a1 AUTHENTICATE ****\r",
        "<+ \r\n",
        ">****\r",
        "<a1 OK done\r\n",
        ">a2 LOGOUT\r",
    };
    EXPECT_EQ(sink.lines, expected);
}

TEST_F(LineSocketTest, OutOfBandNoticeAndDrain)
{
    RecordingSink sink;
    ConnectPair();
    socket.m_pSink = &sink;
    ASSERT_EQ(send(peer.Fd(), "!", 1, MSG_OOB), 1);
    peer.Send("a\r\nb\r\n");
    EXPECT_EQ(socket.ReadLine(), "a\r\n");
    EXPECT_TRUE(socket.HasLine());
    EXPECT_FALSE(socket.Drain());
    EXPECT_FALSE(socket.HasLine());
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"On OutOfBandData\n"}));
    EXPECT_TRUE(socket.IsConnected());
}

} // namespace

/*
 * Tests how a Telnet socket connected to a raw loopback peer handles incoming text. With
 * m_bForwardLines on, each whole line goes straight to the sink's log, and a partial tail waits in
 * m_Pending. With it off, lines queue for ReadLine. A lone "t" in one read fires the sink's
 * trigger. Each test drives the thread's event loop through PumpUntil, since nothing arrives
 * unless the loop runs.
 */
#include "common/ktSocket_Telnet.h"

#include "common/Dialog_with_Logfile_and_Trigger.h"
#include "tests/support/Loopback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace {

using namespace std::chrono_literals;

// Keeps the log lines and trigger modes in arrival order, so tests can compare exact sequences.
class RecordingSink : public Dialog_with_Logfile_and_Trigger {
public:
    void WriteLogLine(const std::string& text) override { lines.push_back(text); }
    void Trigger(int mode) override { triggers.push_back(mode); }
    std::vector<std::string> lines;
    std::vector<int> triggers;
};

class TelnetTest : public testing::Test {
protected:
    void SetUp() override
    {
        socket.m_pSink = &sink;
        ASSERT_TRUE(socket.Create());
        ASSERT_TRUE(socket.Connect("127.0.0.1", server.Port()));
        peer = server.Accept();
    }

    // Serves the loop until `done` holds (at most a few seconds).
    void PumpUntil(const std::function<bool()>& done)
    {
        // Uses the real steady clock, bounded at five seconds, so a condition that never holds
        // fails the EXPECT instead of hanging the test.
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (!done() && std::chrono::steady_clock::now() < end)
            platform::EventLoop::ForThisThread().Pump(10);
        EXPECT_TRUE(done());
    }

    RecordingSink sink;
    RawListener server;
    ktSocket_Telnet socket;
    RawConnection peer;
};

TEST_F(TelnetTest, LinesGoStraightToTheSinkWholeOnce)
{
    peer.Send("Connected to Zelmor service on host, port 22773.\r\n\r\n");
    PumpUntil([&] { return sink.lines.size() == 2; });
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"Connected to Zelmor service on host, port 22773.\r\n", "\r\n"}));

    // A line split over two reads is passed on once, whole; the rest waits.
    peer.Send("Mon 10:00: first ha");
    // Waiting for the fragment to land in m_Pending makes the second Send arrive in a separate
    // read, so the split really happens.
    PumpUntil([&] { return socket.m_Pending == "Mon 10:00: first ha"; });
    peer.Send("lf\r\nsecond");
    PumpUntil([&] { return sink.lines.size() == 3; });
    EXPECT_EQ(sink.lines.back(), "Mon 10:00: first half\r\n");
    EXPECT_EQ(socket.m_Pending, "second");
    EXPECT_EQ(socket.GetLineCount(), 0);
}

TEST_F(TelnetTest, WithForwardingOffRepliesAndLogLinesQueueInArrivalOrderAndStayQueued)
{
    socket.m_bForwardLines = false;
    // A lone CR ends "OK\r" as its own line, so two lines queue.
    peer.Send("OK\rMon 10:00: a log line\r\n");
    PumpUntil([&] { return socket.GetLineCount() == 2; });
    EXPECT_EQ(socket.ReadLine(), "OK\r");
    EXPECT_TRUE(sink.lines.empty());

    // Switched on again: the queued line stays queued and is not shown; new ones are.
    socket.m_bForwardLines = true;
    peer.Send("Mon 10:01: next\r\n");
    PumpUntil([&] { return sink.lines.size() == 1; });
    EXPECT_EQ(sink.lines.front(), "Mon 10:01: next\r\n");
    // The one queued line is the log line from before forwarding came back on.
    EXPECT_EQ(socket.GetLineCount(), 1);
    EXPECT_EQ(socket.ReadLine(), "Mon 10:00: a log line\r\n");
}

TEST_F(TelnetTest, ALoneTTriggersAndIsThenText)
{
    peer.Send("t");
    PumpUntil([&] { return sink.triggers.size() == 1; });
    EXPECT_EQ(sink.triggers.front(), 0);
    // The triggering "t" was also kept as text, so this CR LF completes the line "t\r\n".
    peer.Send("\r\n");
    PumpUntil([&] { return sink.lines.size() == 1; });
    EXPECT_EQ(sink.lines.front(), "t\r\n");
    // Two letters in one read are text only.
    peer.Send("tt\r\n");
    PumpUntil([&] { return sink.lines.size() == 2; });
    EXPECT_EQ(sink.triggers.size(), 1u);
}

} // namespace

// The line socket against a real POP3 server.

#include "common/Dialog_with_Logfile_and_Trigger.h"
#include "common/ktSocket.h"
#include "tests/peers/DovecotPeer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Keeps every log line the socket emits in memory instead of writing a log file; Trigger does
// nothing.
class RecordingSink : public Dialog_with_Logfile_and_Trigger {
public:
    void WriteLogLine(const std::string& line) override { lines.push_back(line); }
    void Trigger(int) override {}
    std::vector<std::string> lines;
};

TEST(ktSocketPeer, Pop3GreetingCommandsAndMaskedPassword)
{
    DovecotPeer dovecot;
    dovecot.AddUser("alice", "s3cret");
    dovecot.PutMessage("alice", "Subject: one\r\n\r\nbody\r\n");
    dovecot.Start();

    RecordingSink sink;
    // With tracing on, commands and replies reach the sink, so the password check below has
    // traffic to inspect.
    sink.m_bTraceTraffic = 1;
    ktSocket socket;
    socket.m_pSink = &sink;
    socket.m_nTimeout = 30;
    ASSERT_TRUE(socket.Create());
    ASSERT_TRUE(socket.Connect("127.0.0.1", dovecot.Pop3Port())) << dovecot.LogText();

    EXPECT_EQ(socket.ReadReply().substr(0, 3), "+OK");
    socket.WriteLine("USER alice\r\n");
    EXPECT_EQ(socket.ReadReply().substr(0, 3), "+OK");
    socket.WriteLine("PASS s3cret\r\n");
    EXPECT_EQ(socket.ReadReply().substr(0, 3), "+OK") << dovecot.LogText();
    socket.WriteLine("STAT\r\n");
    const std::string stat = socket.ReadReply();
    EXPECT_EQ(stat.substr(0, 6), "+OK 1 ") << stat;
    EXPECT_EQ(stat.substr(stat.size() - 2), "\r\n");
    socket.WriteLine("QUIT\r\n");
    EXPECT_EQ(socket.ReadReply().substr(0, 3), "+OK");
    socket.Close();

    // Even with traffic traced, no logged line may contain the password sent with PASS.
    for (const std::string& line : sink.lines)
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    // STAT and QUIT without DELE must leave the single stored message in the mailbox.
    EXPECT_EQ(dovecot.Messages("alice").size(), 1u);
}

} // namespace

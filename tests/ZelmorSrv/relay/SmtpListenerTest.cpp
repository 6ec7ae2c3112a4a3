// The relay's SMTP listener on loopback, fed by Python's smtplib and a raw
// socket: the dialogue, what reaches the inbox byte for byte, the replies to
// malformed and out-of-order commands, and a mail cut off before its end.

#include "ZelmorSrv/relay/ktSocket_Master_SMTPServer.h"
#include "common/Dialog_with_Logfile_and_Trigger.h"
#include "message/cMessage.h"
#include "platform/eventloop/EventLoop.h"
#include "tests/message/MessageTestFixture.h"
#include "tests/support/Process.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

class SmtpListenerTest : public MessageTest {
protected:
    // Serves the thread's loop until the client program has ended.
    void RunClient(const std::vector<std::string>& args)
    {
        ChildProcess client;
        client.Start(args, (m_Dir.Path() / "client.log").string());
        platform::EventLoop& loop = platform::EventLoop::ForThisThread();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (client.Running() && std::chrono::steady_clock::now() < end)
            loop.Pump(20);
        while (loop.Pump(0)) {
        }
    }

    // Runs the client's raw dialogue `mode` ("talk" or "cut") of `lines`; the
    // greeting and the replies it read, one a line.
    std::string RunRaw(unsigned port, const std::string& mode, const std::vector<std::string>& lines)
    {
        const std::string out = (m_Dir.Path() / "replies").string();
        std::vector<std::string> args{"python3", SMTP_LISTENER_CLIENT, std::to_string(port), out, mode};
        args.insert(args.end(), lines.begin(), lines.end());
        RunClient(args);
        return ReadTextFile(out);
    }

    // What the inbox was given (the message objects stay the listener's).
    struct Taken {
        int type;
        std::string sender;
        std::vector<std::string> recipients;
        std::string file;
    };
    std::vector<Taken> inbox;
};

TEST_F(SmtpListenerTest, MailCutOffAfterItsDotBeforeThe250IsDiscarded)
{
    ktSocket_Master_SMTPServer listener([this](cMessage& m) {
        inbox.push_back({m.m_nType, m.m_EnvelopeSender, m.m_RecipientList, m.GetFileName()});
    });
    ASSERT_TRUE(listener.Open(0, "127.0.0.1"));
    EXPECT_EQ(RunRaw(listener.Port(), "cut",
                     {"HELO client.example", "MAIL FROM:<user@corp.example>", "RCPT TO:<friend@outside.example>",
                      "DATA", "Subject: cut", "", "body", "."}),
              "220 <Zelmor> SMTP outgoing relay Service ready\n250 orvek\n250 OK\n250 OK\n"
              "354 Start mail input; end with <CRLF>.<CRLF>\n");
    EXPECT_TRUE(inbox.empty());
    EXPECT_EQ(listener.ConnectionCount(), 0u);
    for (const auto& entry : std::filesystem::directory_iterator(m_Dir.Path()))
        EXPECT_EQ(entry.path().string().find(".msg"), std::string::npos) << entry.path();
}

struct LogLines : Dialog_with_Logfile_and_Trigger {
    void WriteLogLine(const std::string& text) override { lines.push_back(text); }
    void Trigger(int) override {}
    std::vector<std::string> lines;
};

// `count` addresses of the outside domain, separated by commas.
std::string AddressList(int count)
{
    std::string list;
    for (int i = 0; i < count; ++i)
        list += (i == 0 ? "" : ", ") + std::string("r") + std::to_string(i) + "@out.example";
    return list;
}

TEST_F(SmtpListenerTest, EnvelopeTheRelayCannotCarryIsRefusedAndTheCapCountsAddresses)
{
    ktSocket_Master_SMTPServer listener([this](cMessage& m) {
        inbox.push_back({m.m_nType, m.m_EnvelopeSender, m.m_RecipientList, m.GetFileName()});
    });
    LogLines log;
    listener.m_pSink = &log;
    ASSERT_TRUE(listener.Open(0, "127.0.0.1"));
    const std::string syntax = "501 Syntax Error in command";
    const std::string tooMany = "452 4.5.3 Too many recipients";
    // Each line sent and the reply it must get.
    const std::vector<std::pair<std::string, std::string>> dialogue = {
        {"HELO client.example", "250 orvek"},
        {"MAIL FROM:<a\rRCPT TO:<evil@x.example>@corp.example>", syntax},
        {"MAIL FROM:<user@corp.example\n>", syntax},
        {"MAIL FROM:<user@corp.example>\t", syntax},
        {"MAIL FROM:<a b@corp.example>", syntax},
        {"MAIL FROM:<user@corp.example>", "250 OK"},
        {"RCPT TO:<friend@outside.example\x01>", syntax},
        {"RCPT TO:<friend@localhost>", syntax}, // the relay finds no address in it
        {"RCPT TO:<>", syntax},
        {"RCPT TO:<" + AddressList(150) + ">", tooMany},
        {"RCPT TO:<" + AddressList(99) + ">", "250 OK"},
        {"RCPT TO:<a@out.example, b@out.example>", tooMany},
        {"RCPT TO:<last@out.example>", "250 OK"},
        {"RCPT TO:<more@out.example>", tooMany},
        {"DATA", "354 Start mail input; end with <CRLF>.<CRLF>"},
        {"~Subject: out", ""},
        {".", "250 OK"},
    };
    std::vector<std::string> lines;
    std::string expected = "220 <Zelmor> SMTP outgoing relay Service ready\n";
    for (const auto& [line, reply] : dialogue) {
        lines.push_back(line);
        expected += reply.empty() ? "" : reply + "\n";
    }
    EXPECT_EQ(RunRaw(listener.Port(), "talk", lines), expected);

    ASSERT_EQ(inbox.size(), 1u);
    EXPECT_EQ(inbox[0].sender, "user@corp.example");
    EXPECT_EQ(inbox[0].recipients, (std::vector<std::string>{AddressList(99), "last@out.example"}));
    for (const std::string& line : log.lines)
        EXPECT_EQ(line.find_first_of("\r\n\t\x01"), std::string::npos) << line;
}

TEST_F(SmtpListenerTest, SmtplibDialogueAndMalformedCommands)
{
    ktSocket_Master_SMTPServer listener([this](cMessage& m) {
        inbox.push_back({m.m_nType, m.m_EnvelopeSender, m.m_RecipientList, m.GetFileName()});
    });
    ASSERT_TRUE(listener.Open(0, "127.0.0.1"));
    const std::string out = (m_Dir.Path() / "replies").string();
    RunClient({"python3", SMTP_LISTENER_CLIENT, std::to_string(listener.Port()), out});

    const std::string replies = ReadTextFile(out);
    EXPECT_EQ(replies, "ehlo 500\n"
                       "helo 250\n"
                       "quit 221\n"
                       "greeting 220 <Zelmor> SMTP outgoing relay Service ready\n"
                       "MAIL FROM:<a@b.example> -> 503 Bad sequence of commands\n"
                       "helo x -> 250 orvek\n"
                       "HELO again -> 503 Bad sequence of commands\n"
                       "RCPT TO:<c@d.example> -> 503 Bad sequence of commands\n"
                       "DATA -> 503 Bad sequence of commands\n"
                       "VRFY x -> 500 unknown command\n"
                       "mail from:<a@b.example> -> 250 OK\n"
                       "RCPT TO: c@d.example -> 501 Syntax Error in command\n"
                       "rcpt to:<c@d.example> -> 250 OK\n"
                       "DATA -> 354 Start mail input; end with <CRLF>.<CRLF>\n"
                       ". -> 250 OK\n"
                       "MAIL FROM:<a@b.example> -> 250 OK\n"
                       "RCPT TO:<c@d.example> -> 250 OK\n"
                       "DATA -> 354 Start mail input; end with <CRLF>.<CRLF>\n")
        << ReadTextFile((m_Dir.Path() / "client.log").string());

    // Three mails ended by their dot line; the one cut off never arrived.
    ASSERT_EQ(inbox.size(), 3u);
    EXPECT_EQ(inbox[0].type, 1);
    EXPECT_EQ(inbox[0].sender, "a@corp.example");
    EXPECT_EQ(inbox[0].recipients, (std::vector<std::string>{"x@out.example", "y@out.example"}));
    EXPECT_EQ(ReadTextFile(File(inbox[0].file)), "Subject: one\r\n\r\n..two dots\r\n. dot and blank\r\nQUIT\r\n");
    EXPECT_EQ(inbox[1].sender, "");
    EXPECT_EQ(ReadTextFile(File(inbox[1].file)), "Subject: two\r\n\r\nbody\r\n");
    EXPECT_EQ(ReadTextFile(File(inbox[2].file)), "line\r\n");
    // The cut-off mail's file is gone with its connection.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_Dir.Path()))
        files += entry.path().extension() == ".msg" || entry.path().string().ends_with(".part") ? 1 : 0;
    EXPECT_EQ(files, 3u);
    EXPECT_EQ(listener.ConnectionCount(), 0u);
}

} // namespace

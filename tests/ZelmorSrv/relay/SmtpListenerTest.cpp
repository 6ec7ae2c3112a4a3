// The relay's SMTP listener on loopback, fed by Python's smtplib and a raw
// socket: the dialogue, what reaches the inbox byte for byte, the replies to
// malformed and out-of-order commands, and a mail cut off before its end;
// each limit with its reply, the time limits on a manual clock; and, in a
// network namespace of its own, who may connect at all.

#include "ZelmorSrv/relay/ktSocket_Master_SMTPServer.h"
#include "common/Dialog_with_Logfile_and_Trigger.h"
#include "common/ktException.h"
#include "message/cMessage.h"
#include "platform/eventloop/EventLoop.h"
#include "platform/net/HostResolver.h"
#include "tests/message/MessageTestFixture.h"
#include "tests/support/Loopback.h"
#include "tests/support/NetworkNamespace.h"
#include "tests/support/Process.h"
#include "tests/support/TestFiles.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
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
    // EHLO is answered with the one line HELO gets (no extension offered),
    // and smtplib goes on with it; a second greeting is out of sequence.
    EXPECT_EQ(replies, "ehlo 250 orvek\n"
                       "helo 503\n"
                       "quit 221\n"
                       "greeting 220 <Zelmor> SMTP outgoing relay Service ready\n"
                       "MAIL FROM:<a@b.example> -> 503 Bad sequence of commands\n"
                       "helo x -> 250 orvek\n"
                       "HELO again -> 503 Bad sequence of commands\n"
                       "EHLO again -> 503 Bad sequence of commands\n"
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

// Serves the thread's loop until nothing is left to do.
void ServeLoop()
{
    while (platform::EventLoop::ForThisThread().Pump(0)) {
    }
}

// The far end of one connection to the listener, on the listener's thread:
// it reads the replies while it serves the thread's loop.
class ListenerClient {
public:
    explicit ListenerClient(RawConnection connection) : m_Connection(std::move(connection)) {}

    // Sends `bytes` and has the listener read them before the clock moves on.
    void Send(std::string_view bytes)
    {
        m_Connection.Send(bytes);
        // Acknowledged, they wait at the listener's end: one pass of its loop reads them.
        int unacknowledged = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ioctl(m_Connection.Fd(), SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0 &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        ServeLoop();
    }

    // The next reply line without its CR LF; "<closed>" once the listener
    // has closed the connection.
    std::string Reply()
    {
        // Bounds a broken test only: every reply waited for is due at once.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (const std::size_t crlf = m_Pending.find("\r\n"); crlf != std::string::npos) {
                std::string line = m_Pending.substr(0, crlf);
                m_Pending.erase(0, crlf + 2);
                return line;
            }
            if (m_bClosed)
                return "<closed>";
            ServeLoop();
            pollfd ready{m_Connection.Fd(), POLLIN, 0};
            if (poll(&ready, 1, 1) > 0) {
                const std::string got = m_Connection.ReceiveSome();
                m_bClosed = got.empty();
                m_Pending += got;
            }
        }
        return "<no reply>";
    }

private:
    RawConnection m_Connection;
    std::string m_Pending;
    bool m_bClosed = false;
};

// A connection from `source` to `target`:`port` (dotted IPv4 addresses).
RawConnection ConnectFrom(const std::string& source, const std::string& target, unsigned port)
{
    RawConnection connection(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, target.c_str(), &to.sin_addr);
    if (bind(connection.Fd(), reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
        connect(connection.Fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
        throw std::runtime_error("cannot connect from " + source + " to " + target);
    return connection;
}

// The loop of this thread on a manual clock while it lives.
struct ManualLoopClock {
    ManualLoopClock() { platform::EventLoop::ForThisThread().SetClock(clock); }
    ~ManualLoopClock() { platform::EventLoop::ForThisThread().SetClock(platform::SystemClock()); }
    ManualLoopClock(const ManualLoopClock&) = delete;
    ManualLoopClock& operator=(const ManualLoopClock&) = delete;
    platform::ManualClock clock;
};

constexpr const char* kGreeting = "220 <Zelmor> SMTP outgoing relay Service ready";

// One step of a client: bytes sent as they are, the reply read (when the
// step waits for one) and then the clock moved on.
struct Step {
    std::string send;
    bool readsReply = false;
    platform::Millis then = 0;
};

Step Command(const std::string& line, platform::Millis then = 0)
{
    return {line + "\r\n", true, then};
}

Step Bytes(const std::string& bytes, platform::Millis then)
{
    return {bytes, false, then};
}

// MAIL up to DATA for a mail to `recipient`, and the replies to them.
std::vector<Step> MailUpToText(const std::string& recipient = "friend@out.example")
{
    return {Command("MAIL FROM:<user@corp.example>"), Command("RCPT TO:<" + recipient + ">"), Command("DATA")};
}

const std::vector<std::string> kMailUpToTextReplies = {"250 OK", "250 OK",
                                                       "354 Start mail input; end with <CRLF>.<CRLF>"};

std::vector<Step> Join(std::vector<Step> first, const std::vector<Step>& then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

std::vector<std::string> Join(std::vector<std::string> first, const std::vector<std::string>& then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

std::vector<Step> Repeat(const Step& step, int times)
{
    return std::vector<Step>(static_cast<std::size_t>(times), step);
}

TEST_F(SmtpListenerTest, EachLimitGetsItsReplyAndTimeCountsPerCommandAndPerMail)
{
    ManualLoopClock time;
    SmtpListenerLimits limits;
    limits.maxConnections = 2;
    limits.maxLineBytes = 100;
    limits.maxRecipients = 2;
    limits.maxMessageBytes = 60;
    limits.commandMillis = 1000;
    limits.mailMillis = 3000;
    const std::string timeout = "421 4.4.2 Timeout, closing transmission channel";
    const std::string mailTooLong = "421 4.4.2 The mail took too long, closing transmission channel";
    const Step line = Bytes("line\r\n", 900);
    struct Case {
        const char* name;
        std::vector<Step> steps;
        // The replies after the greeting; "<closed>" where the listener closed.
        std::vector<std::string> replies;
        std::size_t mailsTaken;
    };
    const Step helo = Command("HELO client.example");
    const std::vector<Case> cases = {
        {"silence", {Bytes("", 1000)}, {timeout, "<closed>"}, 0},
        {"a command trickling in byte by byte",
         {Bytes("N", 300), Bytes("O", 300), Bytes("O", 300), Bytes("P", 300)},
         {timeout, "<closed>"},
         0},
        {"commands each within the limit",
         Join(Repeat(Command("NOOP", 900), 4), {Command("NOOP")}),
         {"250 OK", "250 OK", "250 OK", "250 OK", "250 OK"},
         0},
        {"a mail's text trickling in line by line", Join(Join({helo}, MailUpToText()), Repeat(line, 4)),
         Join(Join({"250 orvek"}, kMailUpToTextReplies), {mailTooLong, "<closed>"}), 0},
        {"a mail within its limit, then silence",
         Join(Join(Join({helo}, MailUpToText()), Repeat(line, 3)), {Command("."), Bytes("", 1000)}),
         Join(Join({"250 orvek"}, kMailUpToTextReplies), {"250 OK", timeout, "<closed>"}), 1},
        {"a line longer than the bound",
         {Bytes(std::string(150, 'x'), 0)},
         {"421 4.7.0 Line too long, closing transmission channel", "<closed>"},
         0},
        {"recipients beyond the bound, counted as addresses",
         {helo, Command("MAIL FROM:<user@corp.example>"), Command("RCPT TO:<a@out.example>"),
          Command("RCPT TO:<b@out.example, c@out.example>"), Command("RCPT TO:<b@out.example>"),
          Command("RCPT TO:<c@out.example>")},
         {"250 orvek", "250 OK", "250 OK", "452 4.5.3 Too many recipients", "250 OK", "452 4.5.3 Too many recipients"},
         0},
        {"a text beyond the bound, then a mail within it",
         Join(Join(Join({helo}, MailUpToText()), {Bytes(std::string(70, 't') + "\r\n", 0), Command(".")}),
              Join(MailUpToText(), {Bytes("short\r\n", 0), Command(".")})),
         Join(Join(Join({"250 orvek"}, kMailUpToTextReplies),
                   {"552 5.3.4 Message size exceeds fixed maximum message size"}),
              Join(kMailUpToTextReplies, {"250 OK"})),
         1},
        {"a mail the queue cannot take",
         Join(Join({helo}, MailUpToText("fail@out.example")), {Bytes("text\r\n", 0), Command(".")}),
         Join(Join({"250 orvek"}, kMailUpToTextReplies), {"451 4.3.0 Local error in processing"}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        inbox.clear();
        ktSocket_Master_SMTPServer listener(
            [this](cMessage& m) {
                if (m.m_RecipientList.front() == "fail@out.example")
                    throw ktException("the queue file cannot be written");
                inbox.push_back({m.m_nType, m.m_EnvelopeSender, m.m_RecipientList, m.GetFileName()});
            },
            limits);
        ASSERT_TRUE(listener.Open(0, "127.0.0.1"));
        ListenerClient client(RawConnection::ConnectTo(listener.Port()));
        EXPECT_EQ(client.Reply(), kGreeting);
        std::vector<std::string> replies;
        for (const Step& step : c.steps) {
            if (!step.send.empty())
                client.Send(step.send);
            if (step.readsReply)
                replies.push_back(client.Reply());
            time.clock.Advance(step.then);
            ServeLoop();
        }
        while (replies.size() < c.replies.size())
            replies.push_back(client.Reply());
        EXPECT_EQ(replies, c.replies);
        EXPECT_EQ(inbox.size(), c.mailsTaken);
        // A mail that was not taken leaves no file.
        std::size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(m_Dir.Path()))
            files += entry.path().string().find(".msg") != std::string::npos ? 1 : 0;
        EXPECT_EQ(files, c.mailsTaken);
        for (const Taken& taken : inbox)
            std::filesystem::remove(File(taken.file));
    }

    // Connections beyond the bound are told so and closed.
    ktSocket_Master_SMTPServer listener([](cMessage&) {}, limits);
    ASSERT_TRUE(listener.Open(0, "127.0.0.1"));
    ListenerClient first(RawConnection::ConnectTo(listener.Port()));
    ListenerClient second(RawConnection::ConnectTo(listener.Port()));
    EXPECT_EQ(first.Reply(), kGreeting);
    EXPECT_EQ(second.Reply(), kGreeting);
    ListenerClient third(RawConnection::ConnectTo(listener.Port()));
    EXPECT_EQ(third.Reply(), "421 4.7.0 Too many connections, try again later");
    EXPECT_EQ(third.Reply(), "<closed>");
}

// A table of names for the thread's resolver; a name it does not hold has no address.
class NameTable final : public platform::ImmediateHostResolver {
public:
    std::optional<std::uint32_t> ResolveIPv4(const std::string& host) override
    {
        const auto found = names.find(host);
        return found == names.end() ? std::nullopt : platform::ParseDottedIPv4(found->second);
    }
    std::map<std::string, std::string> names;
};

TEST(SmtpListenerPeersTest, OnlyThisMachineAndTheCompanyServerMayHandOverMail)
{
    const std::string skipped = InNetworkNamespace([] {
        ManualLoopClock time;
        NameTable resolver;
        platform::SetThreadResolver(resolver);
        LogLines log;
        const std::string refused = "421 4.7.1 This relay takes mail only from the company mail server";
        // The listener on 10.77.1.1; the peers come from loopback and from 10.77.1.2.
        const auto greetings = [](ktSocket_Master_SMTPServer& listener) {
            ListenerClient local(ConnectFrom("127.0.0.1", "127.0.0.1", listener.Port()));
            ListenerClient other(ConnectFrom("10.77.1.2", "10.77.1.1", listener.Port()));
            return local.Reply() + " | " + other.Reply();
        };
        const std::string bothIn = std::string(kGreeting) + " | " + kGreeting;
        const std::string onlyLocal = std::string(kGreeting) + " | " + refused;
        struct Case {
            const char* companyServer;
            // What the name resolves to; "" for no address.
            const char* resolvesTo;
            std::string greetings;
        };
        const std::vector<Case> cases = {
            {"", "", onlyLocal},
            {"10.77.1.2", "", bothIn},
            {"mail.corp.example", "10.77.1.2", bothIn},
            {"mail.corp.example", "10.77.2.2", onlyLocal},
            {"unknown.corp.example", "", onlyLocal},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.companyServer);
            resolver.names.clear();
            if (*c.resolvesTo != '\0')
                resolver.names[c.companyServer] = c.resolvesTo;
            const char* const name = c.companyServer;
            ktSocket_Master_SMTPServer listener([](cMessage&) {}, {}, [name] { return std::string(name); });
            listener.m_pSink = &log;
            ASSERT_TRUE(listener.Open(0, ""));
            EXPECT_EQ(greetings(listener), c.greetings);
        }
        EXPECT_NE(std::find(log.lines.begin(), log.lines.end(),
                            "The company mail server unknown.corp.example has no address now: the SMTP listener "
                            "takes mail from this machine and from the address the server had before (none)."),
                  log.lines.end());

        // The server moves to 10.77.1.2: let in once its name is looked up
        // again, at the latest after the refresh interval, and kept through a
        // DNS outage. Refusals are logged once a minute at most.
        log.lines.clear();
        resolver.names = {{"mail.corp.example", "10.77.2.2"}};
        ktSocket_Master_SMTPServer listener([](cMessage&) {}, {}, [] { return std::string("mail.corp.example"); });
        listener.m_pSink = &log;
        ASSERT_TRUE(listener.Open(0, ""));
        EXPECT_EQ(greetings(listener), onlyLocal);
        resolver.names["mail.corp.example"] = "10.77.1.2";
        EXPECT_EQ(greetings(listener), onlyLocal); // the last look-up is too recent
        time.clock.Advance(SmtpListenerPeers::kRecheckMillis);
        EXPECT_EQ(greetings(listener), bothIn); // a refused peer had it looked up again
        resolver.names.clear();
        time.clock.Advance(SmtpListenerPeers::kRefreshMillis);
        ServeLoop();
        EXPECT_EQ(greetings(listener), bothIn);
        EXPECT_EQ(log.lines,
                  (std::vector<std::string>{"The SMTP listener refused a connection from 10.77.1.2: it takes mail only "
                                            "from this machine and the company mail server (10.77.2.2).",
                                            "The company mail server mail.corp.example has no address now: the SMTP "
                                            "listener takes mail from this machine and from the address the server "
                                            "had before (10.77.1.2)."}));
        platform::SetThreadResolver(platform::SystemResolver());
    });
    if (!skipped.empty())
        GTEST_SKIP() << "The peers' addresses need a network namespace of its own: " << skipped;
}

} // namespace

// The FTP client against a scripted server in this process: exact command
// sequences of the logon types, and transfers whose data connection the
// script cuts short, misdirects or lets a stranger race for.

#include "common/ktFTPClient.h"

#include "common/Dialog_with_Logfile_and_Trigger.h"
#include "common/ktFormat.h"
#include "common/ktLineFraming.h"
#include "platform/eventloop/EventLoop.h"
#include "tests/support/Loopback.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// How long the scripted server waits for the client before it gives up.
constexpr int kPeerWaitMs = 10000;

// Keeps every log line the client writes through its sink, so tests can check what was logged, and
// ignores triggers.
class RecordingSink : public Dialog_with_Logfile_and_Trigger {
public:
    void WriteLogLine(const std::string& text) override { lines.push_back(text); }
    void Trigger(int) override {}
    std::vector<std::string> lines;
};

// Builds an IPv4 address from a dotted literal and a host-order port. Port 0 asks the kernel to
// pick a free port when the address is bound.
sockaddr_in Address(const char* host, unsigned port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, host, &address.sin_addr);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

// A listener on 127.0.0.1 and a free port; `port` receives it.
RawConnection ListenOnLoopback(unsigned& port)
{
    // Binding to port 0 lets the kernel choose the port, and getsockname reads it back. With a
    // backlog of 5, a stranger's connection and the real one can both wait to be accepted.
    RawConnection listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = Address("127.0.0.1", 0);
    socklen_t size = sizeof address;
    if (bind(listener.Fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener.Fd(), 5) != 0 || getsockname(listener.Fd(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("cannot listen");
    port = ntohs(address.sin_port);
    return listener;
}

RawConnection AcceptWithin(const RawConnection& listener)
{
    // Waits at most kPeerWaitMs for a connection. A client that never connects then throws instead
    // of blocking accept, and the serving thread stores the message in error_.
    pollfd ready{listener.Fd(), POLLIN, 0};
    if (poll(&ready, 1, kPeerWaitMs) != 1)
        throw std::runtime_error("no data connection came");
    return RawConnection(accept4(listener.Fd(), nullptr, nullptr, SOCK_CLOEXEC));
}

// A connection from `source` (a loopback address) to 127.0.0.1:port.
RawConnection ConnectFrom(const char* source, unsigned port)
{
    RawConnection connection(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in local = Address(source, 0);
    const sockaddr_in remote = Address("127.0.0.1", port);
    if (bind(connection.Fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        connect(connection.Fd(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0)
        throw std::runtime_error(std::string("cannot connect from ") + source);
    return connection;
}

// What the scripted server does on the data connection after its reply.
enum class Data {
    // No data connection at all: only the reply and any final reply are sent.
    None,
    Passive,      // listens; "{port}" in the reply becomes the port as "p1,p2"
    Send,         // sends `bytes` and closes
    SendAndReset, // sends `bytes` and resets the connection
    Receive,      // takes everything until the client closes
    StrangerFirst // a connection from 127.0.0.2 sends "EVIL" first, then Send
};

// One scripted answer. Each command the client sends consumes the next Step, in order.
struct Step {
    Step(std::string reply_, Data data_ = Data::None, std::string bytes_ = {}, std::string finalReply_ = {})
        : reply(std::move(reply_)), data(data_), bytes(std::move(bytes_)), finalReply(std::move(finalReply_))
    {
    }
    std::string reply; // lines without the final CR LF
    Data data;
    std::string bytes;
    std::string finalReply; // sent once the data connection is done
};

// Accepts one control connection, sends the greeting and answers each line
// received with the next step; records every line until the client closes.
class ScriptedFtpServer {
public:
    // The thread starts in the constructor body, after every member (listener included) has been
    // constructed, so Serve can use them all. Any exception Serve throws ends the thread with its
    // message in error_, which the tests expect to stay empty.
    ScriptedFtpServer(std::string greeting, std::vector<Step> script)
        : greeting_(std::move(greeting)), script_(std::move(script))
    {
        thread_ = std::thread([this] {
            try {
                Serve();
            } catch (const std::exception& e) {
                error_ = e.what();
            }
        });
    }
    // Joining here stops the thread from outliving the members it uses. It blocks until the client
    // closes the control connection or the script ends on a failed read.
    ~ScriptedFtpServer() { Finish(); }

    unsigned Port() const { return listener_.Port(); }

    // Waits for the client to close; the lines it sent.
    const std::vector<std::string>& Commands()
    {
        // Joining first means commands_ is read only after the serving thread has stopped writing
        // it. Callers must therefore have finished with the client, usually through LogOff.
        Finish();
        return commands_;
    }
    const std::string& Uploaded()
    {
        Finish();
        return uploaded_;
    }
    const std::string& Error()
    {
        Finish();
        return error_;
    }

private:
    void Finish()
    {
        if (thread_.joinable())
            thread_.join();
    }

    // Bytes past the last CR LF stay in pending_ for the next call, so a command split across
    // reads, or two commands in one read, are both handled. A bare LF does not end a line. An
    // empty read is taken as the client closing and returns false.
    bool ReadCommand(RawConnection& control, std::string& line)
    {
        for (;;) {
            if (const std::size_t end = pending_.find("\r\n"); end != std::string::npos) {
                line = pending_.substr(0, end);
                pending_.erase(0, end + 2);
                return true;
            }
            const std::string part = control.ReceiveSome();
            if (part.empty())
                return false;
            pending_ += part;
        }
    }

    RawConnection DataConnection(const Step& step)
    {
        if (passive_.Fd() >= 0)
            return AcceptWithin(passive_);
        if (step.data == Data::StrangerFirst) {
            RawConnection stranger = ConnectFrom("127.0.0.2", activePort_);
            stranger.Send("EVIL");
        }
        return ConnectFrom("127.0.0.1", activePort_);
    }

    // Skips "PORT " and splits the rest at commas. For "PORT 127,0,0,1,4,1" that gives six numbers
    // and port 4 * 256 + 1 = 1025. Any other count leaves activePort_ as it was, and a non-numeric
    // part makes stoul throw, which ends Serve with error_ set.
    void NotePort(const std::string& line)
    {
        // PORT h1,h2,h3,h4,p1,p2
        std::vector<unsigned> numbers;
        std::istringstream in(line.substr(5));
        for (std::string part; std::getline(in, part, ',');)
            numbers.push_back(static_cast<unsigned>(std::stoul(part)));
        if (numbers.size() == 6)
            activePort_ = numbers[4] * 256 + numbers[5];
    }

    // Order for each step: read one command, record it, send the reply, serve any data connection,
    // then send the final reply. After the script runs out, it keeps recording until the client
    // closes, which is how the trailing QUIT gets captured.
    void Serve()
    {
        RawConnection control = listener_.Accept();
        // The final reply follows the preliminary one unasked: no Nagle wait.
        const int on = 1;
        setsockopt(control.Fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        control.Send(greeting_ + "\r\n");
        std::string line;
        // If the client closes before the script is used up, the remaining steps are skipped.
        for (const Step& step : script_) {
            if (!ReadCommand(control, line))
                return;
            commands_.push_back(line);
            if (line.starts_with("PORT "))
                NotePort(line);
            std::string reply = step.reply;
            // The listener opens before the reply goes out, so the client can connect as soon as
            // it reads the port. For port 50000 the reply gets "195,80" (195 * 256 + 80), and 6 is
            // the length of "{port}".
            if (step.data == Data::Passive) {
                unsigned port = 0;
                passive_ = ListenOnLoopback(port);
                reply.replace(reply.find("{port}"), 6, std::to_string(port / 256) + "," + std::to_string(port % 256));
            }
            control.Send(reply + "\r\n");
            // A Passive step only opens the listener. The connection itself is taken in a later
            // data step (the one answering RETR or STOR) while passive_ is still open.
            if (step.data != Data::None && step.data != Data::Passive) {
                RawConnection data = DataConnection(step);
                if (step.data == Data::Receive) {
                    uploaded_ = data.ReceiveAll();
                } else {
                    data.Send(step.bytes);
                    if (step.data == Data::SendAndReset)
                        data.Reset();
                }
                // Data is closed before the final reply, so the client sees the end of the data
                // first. Closing passive_ here sends the next data step through the PORT path
                // unless a new Passive step opens another listener.
                data.Close();
                passive_.Close();
            }
            if (!step.finalReply.empty())
                control.Send(step.finalReply + "\r\n");
        }
        // Records whatever the client sends after the script, such as QUIT from LogOff.
        while (ReadCommand(control, line))
            commands_.push_back(line);
    }

    std::string greeting_;
    std::vector<Step> script_;
    RawListener listener_;
    std::thread thread_;
    // Received bytes not yet ending in CR LF.
    std::string pending_;
    // Holds no descriptor (Fd() < 0) unless a Passive step has opened a listener that no data step
    // has closed yet.
    RawConnection passive_;
    // Zero until the client sends a PORT command with six numbers.
    unsigned activePort_ = 0;
    std::vector<std::string> commands_;
    std::string uploaded_;
    std::string error_;
};

std::string Text(TextId id)
{
    return FormatResourceString(id);
}

// The server's address is 127.0.0.1; the name "ftp.test" is only ever sent
// to the firewall, never resolved.
constexpr const char* kHost = "ftp.test";

// Type 0 is direct. Other types go through the firewall, where serverPort and kHost appear only
// inside the commands sent. The replies are consumed one per command, so a shorter list makes the
// scripted server stop answering.
struct LogonCase {
    const char* what;
    int type;
    int serverPort;
    std::string greeting;
    std::vector<std::string> replies; // one per command, in order
    std::vector<std::string> commands;
    bool loggedOn;
    std::string replyText;
};

TEST(ktFTPClient, LogonSequences)
{
    const std::string ok = "220 ready";
    // Each case pairs the exact commands expected with the replies that drive them. The reply text
    // is either the server's own line or a resource text when the client judges the reply itself
    // unusable.
    const LogonCase cases[] = {
        {"direct: user, password, account",
         0,
         0,
         ok,
         {"331 password", "332 account", "230 in"},
         {"USER u", "PASS s3cret", "ACCT a"},
         true,
         "230 in"},
        {"direct: no password asked", 0, 0, ok, {"230 in"}, {"USER u"}, true, "230 in"},
        {"direct: account answered with class 3",
         0,
         0,
         ok,
         {"331 p", "332 a", "332 more"},
         {"USER u", "PASS s3cret", "ACCT a"},
         false,
         Text(TextId::FtpLogonFailed)},
        {"direct: refused password is the server's word",
         0,
         0,
         ok,
         {"331 p", "530 Login incorrect."},
         {"USER u", "PASS s3cret"},
         false,
         "530 Login incorrect."},
        {"direct: multi-line greeting read to its end",
         0,
         0,
         "220-Welcome\r\n220-  to the test\r\n220\r\n220 ready",
         {"230 in"},
         {"USER u"},
         true,
         "230 in"},
        {"direct: server not ready", 0, 0, "421 Not now", {}, {}, false, "421 Not now"},
        {"direct: empty answer to USER is no reply", 0, 0, ok, {""}, {"USER u"}, false, Text(TextId::BadReply)},
        {"direct: answer without a code is no reply",
         0,
         0,
         ok,
         {"OK go on"},
         {"USER u"},
         false,
         Text(TextId::BadReply)},
        {"direct: code run into its text", 0, 0, ok, {"230in"}, {"USER u"}, false, Text(TextId::BadReply)},
        {"direct: empty greeting", 0, 0, "", {}, {}, false, Text(TextId::BadReply)},
        {"direct: empty lines inside a multi-line reply are text",
         0,
         0,
         "220-Welcome\r\n\r\n220 ready",
         {"230 in"},
         {"USER u"},
         true,
         "230 in"},
        {"1: SITE",
         1,
         2121,
         ok,
         {"331 fp", "230 fw", "331 site", "331 p", "230 in"},
         {"USER fu", "PASS fw-s3cret", "SITE ftp.test:2121", "USER u", "PASS s3cret"},
         true,
         "230 in"},
        {"1: SITE answered with class 2",
         1,
         2121,
         ok,
         {"230 fw", "200 site"},
         {"USER fu", "SITE ftp.test:2121"},
         false,
         Text(TextId::FtpLogonFailed)},
        {"2: USER user@host",
         2,
         2121,
         ok,
         {"230 fw", "331 p", "230 in"},
         {"USER fu", "USER u@ftp.test:2121", "PASS s3cret"},
         true,
         "230 in"},
        {"3: OPEN",
         3,
         21,
         ok,
         {"220 open", "331 p", "230 in"},
         {"OPEN ftp.test", "USER u", "PASS s3cret"},
         true,
         "230 in"},
        {"4: firewall logon, then the server's",
         4,
         2121,
         ok,
         {"331 fp", "230 fw", "331 p", "230 in"},
         {"USER fu", "PASS fw-s3cret", "USER u", "PASS s3cret"},
         true,
         "230 in"},
        {"5: port 21 gives the plain host name",
         5,
         21,
         ok,
         {"331 p", "230 in"},
         {"USER u@ftp.test", "PASS s3cret"},
         true,
         "230 in"},
        {"6: USER fwuser@host",
         6,
         2121,
         ok,
         {"331 fp", "230 fw", "331 p", "230 in"},
         {"USER fu@ftp.test:2121", "PASS fw-s3cret", "USER u", "PASS s3cret"},
         true,
         "230 in"},
        {"7: USER user@host fwuser",
         7,
         2121,
         ok,
         {"331 p", "230 in"},
         {"USER u@ftp.test:2121 fu", "PASS s3cret"},
         true,
         "230 in"},
        {"7: first command answered with class 2",
         7,
         2121,
         ok,
         {"230 in"},
         {"USER u@ftp.test:2121 fu"},
         false,
         Text(TextId::FtpLogonFailed)},
        {"8: USER user@fwuser@host, PASS password@fwpassword",
         8,
         2121,
         ok,
         {"331 p", "332 a", "230 in"},
         {"USER u@fu@ftp.test:2121", "PASS s3cret@fw-s3cret", "ACCT a"},
         true,
         "230 in"},
    };
    // Each case gets a fresh server, sink and client, so no state carries over between cases.
    for (const LogonCase& c : cases) {
        std::vector<Step> script;
        for (const std::string& reply : c.replies)
            script.emplace_back(reply);
        ScriptedFtpServer server(c.greeting, script);
        RecordingSink sink;
        sink.m_bTraceTraffic = true;
        ktFTPClient client;
        client.m_pSink = &sink;
        client.m_nTimeout = 30;
        const int port = c.type == 0 ? static_cast<int>(server.Port()) : c.serverPort;
        EXPECT_EQ(client.LogOn(c.type == 0 ? "127.0.0.1" : kHost, port, "u", "s3cret", "a", "127.0.0.1", "fu",
                               "fw-s3cret", static_cast<int>(server.Port()), c.type),
                  c.loggedOn)
            << c.what;
        EXPECT_EQ(client.GetReplyText(), c.replyText) << c.what;
        client.LogOff();
        std::vector<std::string> expected = c.commands;
        // LogOff is expected to send QUIT even after a failed logon, including when the greeting
        // was refused and nothing else was sent.
        expected.emplace_back("QUIT");
        EXPECT_EQ(server.Commands(), expected) << c.what;
        EXPECT_EQ(server.Error(), "") << c.what;
        // Traffic tracing is on, so the sink must hold lines. The loop below then checks that
        // neither password, both containing "s3cret", appears in any of them.
        ASSERT_FALSE(sink.lines.empty()) << c.what;
        for (const std::string& line : sink.lines)
            EXPECT_EQ(line.find("s3cret"), std::string::npos) << c.what << ": " << line;
    }
}

// A reply that never ends, or a line beyond the socket's limit, ends the logon
// with its own text, and nothing is sent but QUIT.
TEST(ktFTPClient, RepliesBeyondTheirLimitsFailWithTheirOwnText)
{
    // kMaxReplyLines + 10 continuation lines pass the reply line limit before the closing "220
    // ready" arrives.
    std::string endless;
    for (std::size_t i = 0; i < kMaxReplyLines + 10; ++i)
        endless += "220-and more\r\n";
    struct Case {
        const char* what;
        std::string greeting;
        std::string replyText;
    };
    const Case cases[] = {
        {"endless multi-line greeting", endless + "220 ready", Text(TextId::ReplyTooLong)},
        {"line longer than the socket takes", std::string(2 * kMaxPendingBytes, 'x'),
         FormatResourceString(TextId::LineDropped, static_cast<long long>(2 * kMaxPendingBytes) + 2)},
    };
    for (const Case& c : cases) {
        ScriptedFtpServer server(c.greeting, {});
        ktFTPClient client;
        client.m_nTimeout = 30;
        EXPECT_FALSE(client.LogOn("127.0.0.1", static_cast<int>(server.Port()), "u", "p", "", "", "", "", 0, 0))
            << c.what;
        EXPECT_EQ(client.GetReplyText(), c.replyText) << c.what;
        client.LogOff();
        const std::vector<std::string>& commands = server.Commands();
        // The server may see a bare close or a QUIT, but never USER or any other command after the
        // failed greeting.
        EXPECT_TRUE(commands.empty() || commands == std::vector<std::string>{"QUIT"}) << c.what;
    }
}

// A multi-line reply dripping one line every 10 s never times out a read, but
// the reply as a whole ends at its overall limit.
TEST(ktFTPClient, DrippingReplyIsCutOffAtItsOverallLimit)
{
    // The client's waits advance this manual clock, so the minutes of dripping below pass in no
    // real time. The loop's clock is reset to the system clock at the end.
    platform::ManualClock clock{0, 20};
    platform::EventLoop& loop = platform::EventLoop::ForThisThread();
    loop.SetClock(clock);
    RawListener server; // takes the connection into its backlog: the test serves it on the loop
    RawConnection peer;
    int dripped = 0;
    // After 1 s the test accepts the waiting connection and opens a multi-line greeting that is
    // never closed.
    const platform::Timer greet = loop.StartTimer(1000, [&] {
        peer = server.Accept();
        peer.Send("220-Welcome\r\n");
    });
    // Bounded (below the line limit), so that a client without the overall
    // limit ends at the inactivity time-out.
    const platform::Timer drip = loop.StartTimer(
        10000,
        [&] {
            // Sends 2 * kMinReplySeconds / 10 lines, one every 10 s, which covers twice the
            // overall limit. For a limit of 60 s that would be 12 lines over 120 s.
            if (dripped++ < 2 * kMinReplySeconds / 10)
                peer.Send("220-still here\r\n");
        },
        10000);

    ktFTPClient client;
    // Well above the 10 s between lines, so no single read reaches this time-out.
    client.m_nTimeout = 60;
    const platform::Millis start = clock.Now();
    EXPECT_FALSE(client.LogOn("127.0.0.1", static_cast<int>(server.Port()), "u", "p", "", "", "", "", 0, 0));
    EXPECT_EQ(client.GetReplyText(), Text(TextId::TimeoutMessage));
    // The reply must end no earlier than the overall limit and within 20 s after it, which is two
    // drip intervals.
    EXPECT_GE(clock.Now() - start, kMinReplySeconds * 1000);
    EXPECT_LT(clock.Now() - start, (kMinReplySeconds + 20) * 1000);
    client.LogOff();
    // Restores real time for any later test that uses this thread's loop.
    loop.SetClock(platform::SystemClock());
}

TEST(ktFTPClient, LineBreakInANameIsNeverSent)
{
    ScriptedFtpServer server("220 ready", {});
    ktFTPClient client;
    client.m_nTimeout = 30;
    // The user name carries CR LF and a second command. The logon must fail before USER is sent,
    // so the server sees only QUIT.
    EXPECT_FALSE(client.LogOn("127.0.0.1", static_cast<int>(server.Port()), "u\r\nDELE x", "p", "", "", "", "", 0, 0));
    EXPECT_EQ(client.GetReplyText(), Text(TextId::LineBreakInCredentials));
    client.LogOff();
    EXPECT_EQ(server.Commands(), std::vector<std::string>{"QUIT"});
}

TEST(ktFTPClient, UnknownLogonTypeConnectsNothing)
{
    // Types just outside the 0 to 8 range used above. These end without any connection and leave
    // the reply text empty.
    for (const int type : {-1, 9}) {
        ktFTPClient client;
        EXPECT_FALSE(client.LogOn("127.0.0.1", 21, "u", "p", "", "127.0.0.1", "", "", 21, type));
        EXPECT_EQ(client.GetReplyText(), "");
        client.LogOff(); // nothing to do
    }
}

struct TransferCase {
    const char* what;
    bool passive;
    std::vector<Step> script; // after the logon
    bool ok;
    std::string replyText;
    std::string file; // the local file afterwards
};

TEST(ktFTPClient, DownloadsEndingEarlyFail)
{
    // Its "{port}" is replaced with the port of the listener Serve opens for this step.
    const Step pasv{"227 Entering Passive Mode (127,0,0,1,{port})", Data::Passive};
    const Step port{"200 PORT ok"};
    // Announces 10 bytes. The cases show that fewer bytes on the data connection fail with
    // TransferIncomplete even after a 226.
    const std::string opening = "150 Opening BINARY mode data connection for f (10 bytes).";
    // For a PASV address other than the server's, the listener is still bound to 127.0.0.1. The
    // download can only succeed if the client connects to the control connection's address.
    const TransferCase cases[] = {
        {"complete", true, {pasv, {opening, Data::Send, "0123456789", "226 done"}}, true, "226 done", "0123456789"},
        {"complete without announced size",
         false,
         {port, {"150 here", Data::Send, "0123", "226 done"}},
         true,
         "226 done",
         "0123"},
        {"fewer bytes than announced",
         true,
         {pasv, {opening, Data::Send, "0123", "226 done"}},
         false,
         FormatResourceString(TextId::TransferIncomplete, 4ULL, 10ULL),
         "old"},
        {"426 after the data",
         true,
         {pasv, {"150 here", Data::Send, "0123", "426 Connection closed; aborted."}},
         false,
         "426 Connection closed; aborted.",
         "old"},
        {"451 after the data",
         false,
         {port, {"150 here", Data::Send, "0123", "451 Local error."}},
         false,
         "451 Local error.",
         "old"},
        {"data connection reset",
         true,
         {pasv, {"150 here", Data::SendAndReset, "0123", "226 done"}},
         false,
         Text(TextId::DataConnectionBroken),
         "old"},
        {"file refused: the local file is left as it was",
         true,
         {pasv, {"550 No such file."}},
         false,
         "550 No such file.",
         "old"},
        {"PASV reply without parentheses: nothing fetched",
         true,
         {{"227 Entering Passive Mode 127,0,0,1,1,2"}},
         false,
         "227 Entering Passive Mode 127,0,0,1,1,2",
         "old"},
        {"PASV address other than the server's is ignored",
         true,
         {{"227 Entering Passive Mode (127,0,0,2,{port})", Data::Passive},
          {opening, Data::Send, "0123456789", "226 done"}},
         true,
         "226 done",
         "0123456789"},
        {"stranger's connection refused",
         false,
         {port, {"150 here", Data::StrangerFirst, "GOOD", "226 done"}},
         true,
         "226 done",
         "GOOD"},
    };
    for (const TransferCase& c : cases) {
        // Every script starts by answering USER with 230 and the client's type command with 200,
        // then continues with the case's own steps.
        std::vector<Step> script = {{"230 in"}, {"200 binary"}};
        script.insert(script.end(), c.script.begin(), c.script.end());
        ScriptedFtpServer server("220 ready", script);
        TempDir dir;
        const std::string local = dir / "local";
        // Pre-existing content: a failed download must leave exactly "old".
        std::ofstream(local) << "old";
        RecordingSink sink;
        ktFTPClient client;
        client.m_pSink = &sink;
        client.m_nTimeout = 30;
        ASSERT_TRUE(client.LogOn("127.0.0.1", static_cast<int>(server.Port()), "u", "p", "", "", "", "", 0, 0))
            << c.what;
        EXPECT_EQ(client.TransferFile("f", local, c.passive, true), c.ok) << c.what;
        EXPECT_EQ(client.GetReplyText(), c.replyText) << c.what;
        // A failed download leaves the old file whole and no partial file behind.
        EXPECT_EQ(ReadTextFile(local), c.file) << c.what;
        // Exactly one entry means the download left no temporary or partial file beside the
        // target.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1) << c.what;
        client.LogOff();
        EXPECT_EQ(server.Error(), "") << c.what;
        const std::vector<std::string>& commands = server.Commands();
        EXPECT_EQ(commands.back(), "QUIT") << c.what;
        const bool retrSent = std::find(commands.begin(), commands.end(), "RETR f") != commands.end();
        EXPECT_EQ(retrSent, c.script.size() > 1) << c.what; // the script's second step answers RETR
        const bool stranger = c.script.back().data == Data::StrangerFirst;
        // Only the stranger case logs, with one line naming 127.0.0.2. No other case may log
        // anything.
        EXPECT_EQ(sink.lines.size(), stranger ? 1u : 0u) << c.what;
        if (stranger) {
            EXPECT_EQ(sink.lines.front(), FormatResourceString(TextId::ForeignDataConnection, "127.0.0.2")) << c.what;
        }
    }
}

TEST(ktFTPClient, UploadSendsTheWholeFileAndTheExactCommands)
{
    for (const bool passive : {true, false}) {
        // In passive mode the server opens a listener; in active mode it acknowledges the client's
        // PORT and later connects out to it.
        const Step data =
            passive ? Step{"227 Entering Passive Mode (127,0,0,1,{port})", Data::Passive} : Step{"200 PORT ok"};
        ScriptedFtpServer server("220 ready",
                                 {{"230 in"}, {"200 binary"}, data, {"150 go", Data::Receive, "", "226 stored"}});
        TempDir dir;
        // 100000 bytes holding the low eight bits of i * 7, so every byte value appears.
        std::string bytes(100000, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 7);
        std::ofstream(dir / "up", std::ios::binary) << bytes;
        ktFTPClient client;
        client.m_nTimeout = 30;
        ASSERT_TRUE(client.LogOn("127.0.0.1", static_cast<int>(server.Port()), "u", "p", "", "", "", "", 0, 0));
        EXPECT_TRUE(client.TransferFile("remote name", dir / "up", passive, false)) << client.GetReplyText();
        EXPECT_EQ(client.GetReplyText(), "226 stored");
        client.LogOff();
        EXPECT_EQ(server.Uploaded(), bytes);
        const std::vector<std::string>& commands = server.Commands();
        // Expected commands: USER, TYPE I, PASV or PORT, STOR and QUIT.
        ASSERT_EQ(commands.size(), 5u);
        EXPECT_EQ(commands[1], "TYPE I");
        EXPECT_TRUE(passive ? commands[2] == "PASV" : commands[2].starts_with("PORT 127,0,0,1,")) << commands[2];
        // The space in the remote name is sent unchanged on the STOR line.
        EXPECT_EQ(commands[3], "STOR remote name");
    }
}

TEST(ktFTPClient, MissingLocalFileIsReportedBeforeAnyCommand)
{
    ScriptedFtpServer server("220 ready", {{"230 in"}});
    TempDir dir;
    ktFTPClient client;
    client.m_nTimeout = 30;
    ASSERT_TRUE(client.LogOn("127.0.0.1", static_cast<int>(server.Port()), "u", "p", "", "", "", "", 0, 0));
    EXPECT_FALSE(client.TransferFile("f", dir / "missing", true, false));
    EXPECT_EQ(client.GetReplyText(), Text(TextId::FtpOpenLocalFile));
    client.LogOff();
    // Neither TYPE nor any data command reaches the server, so the local file is checked before
    // the first command of the transfer.
    EXPECT_EQ(server.Commands(), (std::vector<std::string>{"USER u", "QUIT"}));
}

} // namespace

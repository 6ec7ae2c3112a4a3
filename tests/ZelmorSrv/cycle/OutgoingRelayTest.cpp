// The outgoing relay against a scripted SMTP server on loopback: the gate,
// the dialogue without authentication, each refusal and what it leaves, the
// bounce to the postmaster after three refusals, the rules (no copy loop),
// and an authenticating relay facing a server that offers no TLS.

#include "ZelmorSrv/cycle/DeliveryState.h"
#include "ZelmorSrv/relay/RelaySender.h"
#include "ZelmorSrv/relay/ktSocket_Master_SMTPServer.h"
#include "common/ktException.h"
#include "platform/eventloop/EventLoop.h"
#include "tests/ZelmorSrv/cycle/CycleTestSupport.h"
#include "tests/support/Loopback.h"
#include "tests/support/MailDate.h"
#include "tests/support/Process.h"
#include "tests/support/ScriptedSmtpServer.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <thread>

namespace {

using Session = ScriptedSmtpSession;

std::string OutgoingText(const std::string& id)
{
    return "From: Inside <user@corp.example>\r\nTo: Friend <friend@outside.example>\r\nSubject: " + id +
           "\r\n\r\nBody of " + id + "\r\n.leading dot\r\n";
}

class OutgoingRelayTest : public CycleTest {
protected:
    void SetUp() override
    {
        CycleTest::SetUp();
        cycle.Out_SMTP_enable = true;
        cycle.Out_SMTP_Server = "127.0.0.1";
        cycle.Out_SMTP_wait_until_POP = false;
        cycle.Out_SMTP_Username = "relay-user";
        cycle.Out_SMTP_Password = "relay-secret";
        cycle.External_source_IP = "Default";
        cycle.Postmaster = "postmaster@corp.example";
        cycle.HELO_Domain = "zelmor.example";
        cycle.Timeout = 60;
        cycle.Enable_Eventlog = true;
    }

    void StartServer(ScriptedSmtpServer::Script script = {})
    {
        server = std::make_unique<ScriptedSmtpServer>(std::move(script));
        cycle.Out_SMTP_Port = static_cast<int>(server->Port());
    }

    // A server that answers commands starting with `prefix` with `reply`.
    void StartServerAnswering(const std::string& prefix, const std::string& reply)
    {
        StartServer([prefix, reply](const std::string& command, const Session&) -> std::string {
            return command.starts_with(prefix) ? reply : ScriptedSmtpServer::DefaultReply(command);
        });
    }

    // Queues a message of `kind` from `sender` to the entries of `recipients`;
    // its file name.
    std::string Queue(const std::string& id, int kind = 1,
                      std::vector<std::string> recipients = {"Friend <friend@outside.example>"})
    {
        cMessage message;
        message.m_nType = kind;
        message.m_EnvelopeSender = "user@corp.example";
        message.m_RecipientList = std::move(recipients);
        Feed(message, OutgoingText(id));
        cycle.m_Queue.push_back(message);
        return message.GetFileName();
    }

    std::unique_ptr<cMessage> QueuedAt(std::size_t index) const { return cycle.m_Queue.Load(index); }

    std::unique_ptr<ScriptedSmtpServer> server;
};

TEST_F(OutgoingRelayTest, GateSendsOnlyWhenEnabledDueAndSomethingIsOutgoing)
{
    StartServer();
    Queue("incoming", 0);
    cycle.SendOutgoingIfDue(true); // nothing outgoing: no connection
    Queue("out");
    cycle.Out_SMTP_enable = false;
    cycle.SendOutgoingIfDue(true);
    cycle.Out_SMTP_enable = true;
    cycle.Out_SMTP_wait_until_POP = true;
    cycle.SendOutgoingIfDue(false); // the main loop waits for the cycle
    EXPECT_TRUE(server->Sessions().empty());
    EXPECT_EQ(cycle.m_Queue.size(), 2u);

    // Between cycles the queue is in its file: the main loop's gate loads it.
    cycle.Out_SMTP_wait_until_POP = false;
    cycle.SaveMessageQueue();
    cycle.ClearMessageQueue();
    EXPECT_TRUE(cycle.m_bOutgoingWaiting);
    cycle.SendOutgoingIfDue(false);
    ASSERT_EQ(server->Sessions(1).size(), 1u);
    EXPECT_FALSE(cycle.m_bOutgoingWaiting);
    EXPECT_TRUE(cycle.m_Queue.empty());
    EXPECT_FALSE(cycle.m_bCycleRunning);
    cycle.LoadMessageQueue();
    ASSERT_EQ(cycle.m_Queue.size(), 1u);
    EXPECT_EQ(QueuedAt(0)->m_nType, 0);
    cycle.SendOutgoingIfDue(false); // nothing waits: not even loaded
    EXPECT_EQ(server->Sessions().size(), 1u);
}

TEST_F(OutgoingRelayTest, GateLeavesAFailingServerAloneLongerEachTimeAndKeepsTheMail)
{
    StartServer([](const std::string& command, const Session&) -> std::string {
        return command.empty() ? "554 5.3.2 not now\r\n" : ScriptedSmtpServer::DefaultReply(command);
    });
    const std::string name = Queue("waiting");
    const std::string bytes = ReadTextFile(File(name));
    cycle.SaveMessageQueue();
    cycle.ClearMessageQueue();
    auto attempts = [this] {
        return std::count_if(cycle.log.begin(), cycle.log.end(),
                             [](const std::string& line) { return line == "Sending outgoing email"; });
    };
    // Seconds after the last look, and whether the gate tried the server:
    // it waits 2, 4 and then 8 seconds after each failure.
    const std::pair<std::time_t, bool> looks[] = {{0, true}, {1, false}, {1, true}, {3, false},
                                                  {1, true}, {7, false}, {1, true}, {0, false}};
    std::ptrdiff_t tried = 0;
    for (const auto& [later, tries] : looks) {
        m_Now += later;
        cycle.SendOutgoingIfDue(false);
        tried += tries ? 1 : 0;
        ASSERT_EQ(attempts(), tried) << "at " << m_Now;
        EXPECT_TRUE(cycle.m_bOutgoingWaiting);
    }
    cycle.LoadMessageQueue();
    ASSERT_EQ(cycle.m_Queue.size(), 1u);
    EXPECT_EQ(QueuedAt(0)->m_nRelayAttempts, 0);
    cycle.ClearMessageQueue();

    // Another server (a relay setting changed) is tried in the same second.
    StartServer();
    cycle.SendOutgoingIfDue(false);
    const std::vector<Session> sessions = server->Sessions(1);
    ASSERT_EQ(sessions.size(), 1u);
    ASSERT_EQ(sessions[0].mails.size(), 1u);
    EXPECT_EQ(sessions[0].mails[0].data, bytes);
    EXPECT_FALSE(cycle.m_bOutgoingWaiting);
}

TEST_F(OutgoingRelayTest, SendsEachOutgoingMailAsStoredWithoutAuthentication)
{
    StartServer();
    const std::string first = Queue("one", 1, {"Friend <friend@outside.example>, other@outside.example"});
    const std::string incoming = Queue("incoming", 0);
    const std::string second = Queue("two");
    const std::string firstBytes = ReadTextFile(File(first));

    cycle.SendOutgoingMail();

    const std::vector<Session> sessions = server->Sessions(1);
    ASSERT_EQ(sessions.size(), 1u);
    const Session& s = sessions[0];
    EXPECT_EQ(s.commands.front(), "HELO zelmor.example");
    EXPECT_TRUE(s.quit);
    ASSERT_EQ(s.mails.size(), 2u);
    EXPECT_EQ(s.mails[0].from, "<user@corp.example>");
    EXPECT_EQ(s.mails[0].recipients, (std::vector<std::string>{"<friend@outside.example>", "<other@outside.example>"}));
    EXPECT_EQ(s.mails[0].data, firstBytes);
    for (const std::string& command : s.commands)
        EXPECT_FALSE(command.starts_with("AUTH") || command.starts_with("EHLO")) << command;

    // The sent mail leaves the queue and its file goes; the incoming stays as it was.
    ASSERT_EQ(cycle.m_Queue.size(), 1u);
    EXPECT_EQ(QueuedAt(0)->GetFileName(), incoming);
    EXPECT_FALSE(std::filesystem::exists(File(first)));
    EXPECT_FALSE(std::filesystem::exists(File(second)));
    EXPECT_TRUE(cycle.Logged("Sending outgoing email"));
    EXPECT_TRUE(cycle.Logged("... is forwarded to other@outside.example"));
    EXPECT_TRUE(cycle.Logged("Sending of outgoing email finished."));
    // The queue file was written: it lists the incoming mail alone.
    cycle.ClearMessageQueue();
    cycle.LoadMessageQueue();
    EXPECT_EQ(cycle.m_Queue.size(), 1u);
}

TEST_F(OutgoingRelayTest, EachRefusalEndsTheConnectionAndOnlyAPermanentOneCounts)
{
    enum class Outcome { Sent, Kept, Counted };
    struct Case {
        std::string command;
        std::string reply;
        Outcome outcome;
    };
    const Case cases[] = {
        {"MAIL", "550 5.7.1 sender refused", Outcome::Counted},
        {"MAIL", "451 4.3.0 try again later", Outcome::Kept},
        {"RCPT", "251 user not local; will forward", Outcome::Sent},
        {"RCPT", "450 4.2.0 greylisted", Outcome::Kept},
        {"RCPT", "553 5.1.3 bad address", Outcome::Counted},
        {"DATA", "554 5.5.1 no valid recipients", Outcome::Counted},
        {"DATA", "452 4.3.1 out of space", Outcome::Kept},
        {".", "552 5.3.4 message too big", Outcome::Counted},
        {".", "451 4.3.0 local error", Outcome::Kept},
        {".", "garbage", Outcome::Kept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " " + c.reply);
        cycle.m_Queue.clear();
        cycle.log.clear();
        cycle.warnings.clear();
        StartServerAnswering(c.command, c.reply + "\r\n");
        const std::string refused = Queue("refused");
        const std::string later = Queue("later");

        cycle.SendOutgoingMail();

        const std::vector<Session> sessions = server->Sessions(1);
        ASSERT_EQ(sessions.size(), 1u);
        if (c.outcome == Outcome::Sent) {
            EXPECT_TRUE(sessions[0].quit);
            EXPECT_EQ(sessions[0].mails.size(), 2u);
            EXPECT_TRUE(cycle.m_Queue.empty());
            continue;
        }
        EXPECT_FALSE(sessions[0].quit);
        EXPECT_EQ(sessions[0].mails.size(), c.command == "." ? 1u : 0u); // refused after the text was sent
        // The refused message went behind the one that waited.
        ASSERT_EQ(cycle.m_Queue.size(), 2u);
        EXPECT_EQ(QueuedAt(0)->GetFileName(), later);
        const std::unique_ptr<cMessage> message = QueuedAt(1);
        EXPECT_EQ(message->GetFileName(), refused);
        EXPECT_EQ(message->m_nType, 1);
        const bool counted = c.outcome == Outcome::Counted;
        EXPECT_EQ(message->m_nRelayAttempts, counted ? 1 : 0);
        EXPECT_EQ(message->m_RelayError.find(c.reply) != std::string::npos, counted);
        EXPECT_TRUE(cycle.Logged("Sending of outgoing email failed, reason: The outgoing SMTP server "));
        EXPECT_TRUE(cycle.Logged(c.reply));
        // The relay's lines speak of the outgoing server, never of the company's.
        EXPECT_FALSE(cycle.Logged("Exchange")) << ::testing::PrintToString(cycle.log);
        ASSERT_EQ(cycle.warnings.size(), 1u);
    }
}

TEST_F(OutgoingRelayTest, GreylistedMailWaitsWithTheBackOffAndIsNeverBounced)
{
    // Every recipient is greylisted in the first four connections.
    StartServer([connection = 0](const std::string& command, const Session&) mutable -> std::string {
        if (command.empty())
            ++connection;
        if (connection <= 4 && command.starts_with("RCPT"))
            return "450 4.2.0 greylisted, come back later\r\n";
        return ScriptedSmtpServer::DefaultReply(command);
    });
    const std::string bytes = ReadTextFile(File(Queue("greylisted")));
    cycle.SaveMessageQueue();
    cycle.ClearMessageQueue();
    // The gate tries at 0, 2, 6, 14 and 30 seconds.
    for (const std::time_t later : {0, 2, 4, 8, 16}) {
        m_Now += later;
        cycle.SendOutgoingIfDue(false);
    }
    const std::vector<Session> sessions = server->Sessions(5);
    ASSERT_EQ(sessions.size(), 5u);
    ASSERT_EQ(sessions[4].mails.size(), 1u);
    EXPECT_EQ(sessions[4].mails[0].recipients, (std::vector<std::string>{"<friend@outside.example>"}));
    EXPECT_EQ(sessions[4].mails[0].data, bytes);
    EXPECT_FALSE(cycle.m_bOutgoingWaiting);
    cycle.LoadMessageQueue();
    EXPECT_TRUE(cycle.m_Queue.empty()); // no notification to the postmaster
}

TEST_F(OutgoingRelayTest, ReplyBeforeTheDataEndsTheConnectionAndKeepsTheMail)
{
    // Taken for the reply to the end, the early 250 would count the refused
    // mail as sent.
    StartServer(ScriptedSmtpServer::ReplyBeforeTheData);
    const std::string name = Queue("early");
    cycle.SendOutgoingMail();
    ASSERT_EQ(cycle.m_Queue.size(), 1u);
    const std::unique_ptr<cMessage> message = QueuedAt(0);
    EXPECT_EQ(message->GetFileName(), name);
    EXPECT_FALSE(message->m_bDeliveryDone);
    EXPECT_TRUE(cycle.Logged("Exchange sent a reply before the email text (250 2.0.0 queued)"))
        << ::testing::PrintToString(cycle.log);
}

TEST_F(OutgoingRelayTest, FailureBeforeTheFirstMailChangesNoMessage)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", "554 5.3.2 not now"},         // the greeting
        {"HELO", "501 5.5.2 who are you"}, // HELO
    };
    for (const auto& [command, reply] : cases) {
        SCOPED_TRACE(reply);
        cycle.m_Queue.clear();
        cycle.log.clear();
        StartServer([command = command, reply = reply](const std::string& sent, const Session&) -> std::string {
            return sent.starts_with(command) && (command.empty() == sent.empty())
                       ? reply + "\r\n"
                       : ScriptedSmtpServer::DefaultReply(sent);
        });
        Queue("waiting");
        cycle.SendOutgoingMail();
        const std::vector<Session> sessions = server->Sessions(1);
        ASSERT_EQ(sessions.size(), 1u);
        EXPECT_EQ(sessions[0].commands.size(), command.empty() ? 0u : 1u);
        EXPECT_EQ(QueuedAt(0)->m_nRelayAttempts, 0);
        EXPECT_TRUE(cycle.Logged(reply));
    }
}

TEST_F(OutgoingRelayTest, ThirdRefusalTurnsTheMailIntoANotificationToThePostmaster)
{
    StartServerAnswering(".", "552 5.3.4 message too big\r\n");
    const std::string name = Queue("bounced");
    const std::string original = ReadTextFile(File(name));
    for (int connection = 1; connection <= 3; ++connection) {
        cycle.SendOutgoingMail();
        EXPECT_EQ(QueuedAt(0)->m_nType, connection < 3 ? 1 : 0) << connection;
    }
    EXPECT_EQ(server->Sessions(3).size(), 3u);

    const std::unique_ptr<cMessage> bounce = QueuedAt(0);
    EXPECT_EQ(bounce->GetFileName(), name);
    EXPECT_FALSE(bounce->m_bDistribute);
    EXPECT_EQ(bounce->m_ForwardAllTo, "postmaster@corp.example");
    EXPECT_EQ(bounce->m_nRelayAttempts, 0);
    EXPECT_TRUE(bounce->m_RelayError.empty());
    EXPECT_TRUE(DeliveryState::Of(*bounce).made); // no notification about the notification
    const std::string text = ReadTextFile(File(name));
    EXPECT_TRUE(
        text.starts_with("To: postmaster@corp.example\r\nFrom: Zelmor outgoing SMTP <postmaster@corp.example>\r\n"))
        << text;
    EXPECT_NE(DateLineOf(text), "") << text;
    EXPECT_NE(text.find("\r\nMessage-ID: <" + name + "@zelmor.example>\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Subject: Could not send attached message\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nThe outgoing SMTP server returned the following error message after the data / "
                        "end-of-mail marker: 552 5.3.4 message too big\r\n"),
              std::string::npos)
        << text;
    // The refused mail follows its part header byte for byte, then the closing boundary.
    const std::string partHead = "\tfilename=\"errormail.eml\"\r\n\r\n";
    const std::size_t start = text.find(partHead);
    ASSERT_NE(start, std::string::npos);
    const std::string boundary =
        text.substr(text.find("boundary=\"") + 10, text.find("\"\r\nSubject") - text.find("boundary=\"") - 10);
    EXPECT_EQ(text.substr(start + partHead.size()), original + "\r\n--" + boundary + "--");

    cycle.SendOutgoingIfDue(true); // nothing outgoing any more: no fourth connection
    EXPECT_EQ(server->Sessions().size(), 3u);
}

// A mail to several recipients of which the server refuses some: the text
// goes to those it accepted, once; each refused for good comes back to the
// postmaster, once, in a notification of its own; one refused for now is
// asked again in a later connection, alone (the server then accepts every
// recipient it is asked for, so a recipient asked again would get the text
// twice).
TEST_F(OutgoingRelayTest, TextGoesToTheAcceptedRecipientsAndOnlyTheRefusedComeBack)
{
    using Replies = std::map<std::string, std::string>; // RCPT TO address -> reply
    const std::string friendAt = "friend@outside.example";
    const std::string bad = "bad@outside.example";
    const std::string later = "later@outside.example";
    const std::string unknown = "550 5.1.1 no such user";
    const std::string greylisted = "450 4.2.0 greylisted";
    struct Case {
        const char* name;
        std::vector<std::string> recipients;
        std::vector<Replies> connections;             // the refusals of each connection in turn
        std::vector<std::vector<std::string>> sentTo; // the recipients of the text in each connection
        std::vector<std::string> bounced;             // the recipients in the notification
    };
    const Case cases[] = {
        {"one refused for good", {friendAt, bad}, {{{bad, unknown}}}, {{friendAt}}, {bad}},
        {"one refused for now", {friendAt, later}, {{{later, greylisted}}}, {{friendAt}, {later}}, {}},
        {"one of each", {friendAt, bad, later}, {{{bad, unknown}, {later, greylisted}}}, {{friendAt}, {later}}, {bad}},
        {"refused for now, then for good",
         {friendAt, later},
         {{{later, greylisted}}, {{later, unknown}}},
         {{friendAt}, {}},
         {later}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cycle.m_Queue.clear();
        StartServer([connection = std::size_t{0}, refusals = c.connections](const std::string& command,
                                                                            const Session&) mutable {
            if (command.empty())
                ++connection;
            if (command.starts_with("RCPT") && connection <= refusals.size())
                for (const auto& [address, reply] : refusals[connection - 1])
                    if (command == "RCPT TO:<" + address + ">")
                        return reply + "\r\n";
            return ScriptedSmtpServer::DefaultReply(command);
        });
        std::string to = "Friend <" + friendAt + ">";
        for (std::size_t i = 1; i < c.recipients.size(); ++i)
            to += ", " + c.recipients[i];
        const std::string name = Queue("mixed", 1, {to});
        const std::string bytes = ReadTextFile(File(name));

        for (int gate = 0; gate < 3; ++gate) // the third finds nothing outgoing
            cycle.SendOutgoingIfDue(true);

        const std::vector<Session> sessions = server->Sessions(c.sentTo.size());
        ASSERT_EQ(sessions.size(), c.sentTo.size());
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            EXPECT_TRUE(sessions[i].quit) << i;
            std::vector<std::string> expected;
            for (const std::string& address : c.sentTo[i])
                expected.push_back("<" + address + ">");
            if (expected.empty()) {
                EXPECT_TRUE(sessions[i].mails.empty()) << i;
                continue;
            }
            ASSERT_EQ(sessions[i].mails.size(), 1u) << i;
            EXPECT_EQ(sessions[i].mails[0].recipients, expected) << i;
            EXPECT_EQ(sessions[i].mails[0].data, bytes) << i;
        }

        // The mail is gone; what stays is the notification, if any.
        EXPECT_FALSE(std::filesystem::exists(File(name)));
        ASSERT_EQ(cycle.m_Queue.size(), c.bounced.empty() ? 0u : 1u);
        if (c.bounced.empty())
            continue;
        const std::unique_ptr<cMessage> bounce = QueuedAt(0);
        EXPECT_EQ(bounce->m_nType, 0);
        EXPECT_EQ(bounce->m_ForwardAllTo, "postmaster@corp.example");
        EXPECT_TRUE(DeliveryState::Of(*bounce).made);
        const std::string text = ReadTextFile(File(bounce->GetFileName()));
        std::string refusals = "These recipients were refused:\r\n\r\n";
        for (const std::string& address : c.bounced)
            refusals += address +
                        ": The outgoing SMTP server did not accept the recipient and returned the following error "
                        "message: " +
                        unknown + "\r\n";
        EXPECT_NE(text.find(refusals + "\r\n--"), std::string::npos) << text;
        const std::string partHead = "\tfilename=\"errormail.eml\"\r\n\r\n";
        const std::size_t start = text.find(partHead);
        ASSERT_NE(start, std::string::npos);
        EXPECT_EQ(text.substr(start + partHead.size(), bytes.size()), bytes);
    }
}

TEST_F(OutgoingRelayTest, RulesRunOnceSoACopyRuleMakesOneCopy)
{
    DisRule copy;
    copy.Name = "copy out";
    copy.THEN = 1;
    copy.THEN_Parameter = "archive@corp.example";
    copy.Stop_Rule_Processing_here = false;
    cycle.Rules.push_back(copy);
    DisRule drop;
    drop.Name = "drop";
    drop.THEN = 2;
    auto condition = std::make_shared<DisRuleIF>();
    condition->IFtype = 2; // subject
    condition->IF_Parameter = "dropped";
    drop.RuleIFs.push_back(condition);
    cycle.Rules.push_back(drop);

    // The first connection refuses every text, the second takes everything.
    StartServer([connection = 0](const std::string& command, const Session&) mutable -> std::string {
        if (command.empty())
            ++connection;
        if (connection == 1 && command == "DATA")
            return "451 4.3.0 try later\r\n";
        return ScriptedSmtpServer::DefaultReply(command);
    });
    Queue("kept");
    const std::string dropped = Queue("dropped");
    cycle.SendOutgoingMail();
    cycle.SendOutgoingMail();

    const std::vector<Session> sessions = server->Sessions(2);
    ASSERT_EQ(sessions.size(), 2u);
    // Each mail and its one copy: the retry copied nothing again.
    ASSERT_EQ(sessions[1].mails.size(), 3u);
    std::vector<std::string> recipients;
    for (const ScriptedSmtpMail& mail : sessions[1].mails)
        recipients.push_back(mail.recipients.at(0));
    std::sort(recipients.begin(), recipients.end());
    EXPECT_EQ(recipients, (std::vector<std::string>{"<archive@corp.example>", "<archive@corp.example>",
                                                    "<friend@outside.example>"}));
    // The mail the rules deleted is never sent and stays with its mark.
    ASSERT_EQ(cycle.m_Queue.size(), 1u);
    EXPECT_EQ(QueuedAt(0)->GetFileName(), dropped);
    EXPECT_TRUE(QueuedAt(0)->m_bDelete);
}

TEST_F(OutgoingRelayTest, AuthenticationWithoutTlsOnOfferSendsNoPassword)
{
    cycle.Out_SMTP_needs_Auth = true;
    StartServer([](const std::string& command, const Session&) -> std::string {
        if (command.starts_with("EHLO"))
            return "250-scripted\r\n250-AUTH PLAIN LOGIN\r\n250 SIZE 1000000\r\n";
        return ScriptedSmtpServer::DefaultReply(command);
    });
    Queue("waiting");
    cycle.SendOutgoingMail();
    const std::vector<Session> sessions = server->Sessions(1);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].commands, (std::vector<std::string>{"EHLO zelmor.example"}));
    EXPECT_TRUE(cycle.Logged("offers no secure connection (STARTTLS): the password was not sent"));
    EXPECT_EQ(QueuedAt(0)->m_nRelayAttempts, 0);
}

TEST_F(OutgoingRelayTest, EhloReplyLineWithAnotherCodeEndsTheConnection)
{
    cycle.Out_SMTP_needs_Auth = true;
    StartServerAnswering("EHLO", "250-scripted\r\n451-STARTTLS\r\n250 AUTH PLAIN\r\n");
    Queue("waiting");
    cycle.SendOutgoingMail();
    ASSERT_EQ(server->Sessions(1).size(), 1u);
    EXPECT_EQ(server->Sessions()[0].commands.size(), 1u);
    EXPECT_TRUE(cycle.Logged("after the HELO command: 451-STARTTLS"));
}

TEST_F(OutgoingRelayTest, MailTakenByTheListenerGoesOutByteForByte)
{
    StartServer();
    Queue("incoming", 0);
    cycle.SaveMessageQueue();
    cycle.ClearMessageQueue();
    ktSocket_Master_SMTPServer listener([this](cMessage& m) { cycle.QueueOutgoingMessage(m); });
    listener.m_pSink = &cycle;
    ASSERT_TRUE(listener.Open(0, "127.0.0.1"));
    const std::string text = "Subject: out\r\n\r\n.leading dot\r\nline\r\n";
    WriteTextFile(File("mail.eml"), text);
    const std::string script =
        "import smtplib, sys\n"
        "s = smtplib.SMTP('127.0.0.1', int(sys.argv[1]), timeout=10)\n"
        "s.sendmail('user@corp.example', ['friend@outside.example'], open(sys.argv[2], 'rb').read())\n"
        "s.quit()\n";
    ChildProcess client;
    client.Start({"python3", "-c", script, std::to_string(listener.Port()), File("mail.eml")}, File("client.log"));
    platform::EventLoop& loop = platform::EventLoop::ForThisThread();
    for (int i = 0; i < 1500 && client.Running(); ++i)
        loop.Pump(20);
    ASSERT_EQ(client.WaitForExit(std::chrono::seconds(1)), 0) << ReadTextFile(File("client.log"));
    EXPECT_TRUE(cycle.m_bOutgoingWaiting);
    EXPECT_TRUE(cycle.Logged("Outgoing email received from user@corp.example to friend@outside.example"));

    cycle.SendOutgoingIfDue(false); // the main loop's gate, between cycles
    const std::vector<Session> sessions = server->Sessions(1);
    ASSERT_EQ(sessions.size(), 1u);
    ASSERT_EQ(sessions[0].mails.size(), 1u);
    EXPECT_EQ(sessions[0].mails[0].from, "<user@corp.example>");
    EXPECT_EQ(sessions[0].mails[0].data, text);
    cycle.LoadMessageQueue(); // the incoming mail alone is left
    ASSERT_EQ(cycle.m_Queue.size(), 1u);
    EXPECT_EQ(QueuedAt(0)->m_nType, 0);
}

TEST_F(OutgoingRelayTest, StartAfterACrashBeforeThe250ImportsNoOutgoingMailAsIncoming)
{
    // The inbox stands in for a crash as the listener hands the mail over:
    // the next start loads the queue from what is on disk at that moment.
    std::vector<int> kinds;
    ktSocket_Master_SMTPServer listener([this, &kinds](cMessage&) {
        cycle.ClearMessageQueue();
        cycle.LoadMessageQueue();
        for (std::size_t i = 0; i < cycle.m_Queue.size(); ++i)
            kinds.push_back(QueuedAt(i)->m_nType);
        throw ktException("the service ended here");
    });
    ASSERT_TRUE(listener.Open(0, "127.0.0.1"));
    const std::string script =
        "import smtplib, sys\n"
        "s = smtplib.SMTP('127.0.0.1', int(sys.argv[1]), timeout=10)\n"
        "try:\n"
        "    s.sendmail('user@corp.example', ['friend@outside.example'], b'Subject: x\\r\\n\\r\\nbody\\r\\n')\n"
        "except smtplib.SMTPDataError:\n"
        "    sys.exit(0)\n"
        "sys.exit(1)\n";
    ChildProcess client;
    client.Start({"python3", "-c", script, std::to_string(listener.Port())}, File("client.log"));
    platform::EventLoop& loop = platform::EventLoop::ForThisThread();
    for (int i = 0; i < 1500 && client.Running(); ++i)
        loop.Pump(20);
    ASSERT_EQ(client.WaitForExit(std::chrono::seconds(1)), 0) << ReadTextFile(File("client.log"));
    EXPECT_EQ(kinds, std::vector<int>{});
}

TEST_F(OutgoingRelayTest, MailTheListenerIsTakingOutlivesTheGateLoadingTheQueue)
{
    StartServer();
    cycle.LoadMessageQueue(); // the service's start
    Queue("earlier");
    cycle.SaveMessageQueue();
    cycle.ClearMessageQueue();
    ktSocket_Master_SMTPServer listener([this](cMessage& m) { cycle.QueueOutgoingMessage(m); });
    listener.m_pSink = &cycle;
    ASSERT_TRUE(listener.Open(0, "127.0.0.1"));
    // Longer than one flush: its head is on disk, under the partial name,
    // while the rest has yet to come.
    std::string head = "Subject: long\r\n\r\n";
    while (head.size() <= 2 * cMessage::kFlushThreshold)
        head += "line " + std::to_string(head.size()) + "\r\n";
    const std::string tail = "last line\r\n";

    std::promise<void> gateRan;
    std::atomic<bool> done = false;
    std::string replies;
    std::thread client([&, port = listener.Port()] {
        RawConnection connection = RawConnection::ConnectTo(port);
        std::string pending;
        const auto reply = [&] {
            while (pending.find("\r\n") == std::string::npos) {
                const std::string got = connection.ReceiveSome();
                if (got.empty())
                    return;
                pending += got;
            }
            const std::size_t end = pending.find("\r\n") + 2;
            replies += pending.substr(0, end);
            pending.erase(0, end);
        };
        reply();
        for (const char* command : {"HELO corp.example\r\n", "MAIL FROM:<user@corp.example>\r\n",
                                    "RCPT TO:<friend@outside.example>\r\n", "DATA\r\n"}) {
            connection.Send(command);
            reply();
        }
        connection.Send(head);
        gateRan.get_future().wait();
        connection.Send(tail + ".\r\n");
        reply();
        done = true;
    });
    const auto partialOnDisk = [&] {
        for (const auto& entry : std::filesystem::directory_iterator(m_Dir.Path()))
            if (entry.path().string().ends_with(".msg.part"))
                return true;
        return false;
    };
    platform::EventLoop& loop = platform::EventLoop::ForThisThread();
    for (int i = 0; i < 3000 && !partialOnDisk(); ++i)
        loop.Pump(10);
    EXPECT_TRUE(partialOnDisk());
    cycle.SendOutgoingIfDue(false); // the main loop's gate loads the queue and sends the earlier mail
    gateRan.set_value();
    for (int i = 0; i < 3000 && !done; ++i)
        loop.Pump(10);
    client.join();
    EXPECT_EQ(replies, "220 <Zelmor> SMTP outgoing relay Service ready\r\n250 orvek\r\n250 OK\r\n250 OK\r\n"
                       "354 Start mail input; end with <CRLF>.<CRLF>\r\n250 OK\r\n");

    cycle.SendOutgoingIfDue(false);
    const std::vector<Session> sessions = server->Sessions(2);
    ASSERT_EQ(sessions.size(), 2u);
    ASSERT_EQ(sessions[1].mails.size(), 1u);
    // Compared whole, not shown: a diff of two megabytes of lines would not end.
    const std::string& sent = sessions[1].mails[0].data;
    EXPECT_TRUE(sent == head + tail) << "the server got " << sent.size() << " of " << (head + tail).size()
                                     << " bytes, starting " << sent.substr(0, 40);
}

} // namespace

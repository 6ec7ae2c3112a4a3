// Mail to a sender's own mail exchanger, against a dnsmasq and a smtp-sink of
// the test's own: the exchanger order and its fall-backs, the time the
// look-up may take when exchangers never answer, the virus warning and the
// spam reply as they arrive, the dialogue with scripted exchangers, and a
// domain nobody takes mail for.

#include "ZelmorSrv/spam/SenderMail.h"
#include "common/SmtpClientSession.h"
#include "common/ktFormat.h"
#include "platform/dns/DnsResolver.h"
#include "platform/eventloop/EventLoop.h"
#include "platform/files/Files.h"
#include "tests/ZelmorSrv/cycle/CycleTestSupport.h"
#include "tests/peers/DnsmasqPeer.h"
#include "tests/peers/SmtpSinkPeer.h"
#include "tests/support/MailDate.h"
#include "tests/support/ScriptedSmtpServer.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>

namespace {

// Black-holed exchangers: their names lead to kHoleAddress, where a listener
// whose queue is full leaves every connection request unanswered.
constexpr const char* kHoleAddress = "127.0.0.3";
constexpr int kHoles = 10;

// The header of a sink dump (lines ending in LF) holds a Message-ID of the
// service's own, at its HELO domain, in the form of RFC 5322.
bool HasOwnMessageId(const std::string& text)
{
    const std::size_t start = text.find("\nMessage-ID: <");
    const std::size_t end = text.find('\n', start + 1);
    return start != std::string::npos && start < text.find("\n\n") && end != std::string::npos &&
           text.substr(0, end).ends_with(".msg@zelmor.example>");
}

std::string Hole(int i)
{
    return "hole" + std::to_string(i) + ".zelmor.test";
}

// A listener on `address`:`port` whose queue one connection fills.
class FullListener {
public:
    FullListener(const char* address, unsigned port)
    {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, address, &at.sin_addr);
        const auto* name = reinterpret_cast<const sockaddr*>(&at);
        ready_ = bind(listener_.Get(), name, sizeof at) == 0 && listen(listener_.Get(), 0) == 0 &&
                 connect(queued_.Get(), name, sizeof at) == 0;
    }
    bool Ready() const { return ready_; }

private:
    platform::UniqueFd listener_{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    platform::UniqueFd queued_{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    bool ready_ = false;
};

class SenderMailPeer : public CycleTest {
protected:
    void SetUp() override
    {
        CycleTest::SetUp();
        // The sink listens on 127.0.0.1 only: an exchanger at 127.0.0.2 refuses.
        dns.Add("--host-record=up1.zelmor.test,127.0.0.1");
        dns.Add("--host-record=up2.zelmor.test,127.0.0.1");
        dns.Add("--host-record=down.zelmor.test,127.0.0.2");
        dns.Add("--mx-host=mx.zelmor.test,up2.zelmor.test,30");
        dns.Add("--mx-host=mx.zelmor.test,up1.zelmor.test,20");
        dns.Add("--mx-host=mx.zelmor.test,down.zelmor.test,10");
        dns.Add("--mx-host=refusing.zelmor.test,down.zelmor.test,10");
        dns.Add("--host-record=plain.zelmor.test,127.0.0.1"); // no MX record
        // "holesN": N black-holed exchangers before up1.
        for (int i = 0; i < kHoles; ++i) {
            dns.Add("--host-record=" + Hole(i) + "," + kHoleAddress);
            if (i < kHoles - 1)
                dns.Add("--mx-host=holes" + std::to_string(kHoles - 1) + ".zelmor.test," + Hole(i) + ",10");
            dns.Add("--mx-host=holes" + std::to_string(kHoles) + ".zelmor.test," + Hole(i) + ",10");
        }
        dns.Add("--mx-host=holes" + std::to_string(kHoles - 1) + ".zelmor.test,up1.zelmor.test,20");
        dns.Add("--mx-host=holes" + std::to_string(kHoles) + ".zelmor.test,up1.zelmor.test,20");
        ASSERT_EQ(dns.Start(), "");
        ASSERT_EQ(sink.Start(), "");
        ASSERT_EQ(resolver.SetServers(dns.Address()).code, platform::DnsStatus::Ok);
        cycle.MailExchangerPort = sink.Port();
        cycle.External_source_IP = cycle.Internal_source_IP = "Default";
        cycle.Virus_Operator = "virus@corp.example";
        cycle.Spam_Operator = "spam@corp.example";
        cycle.Timeout = 30;
        cycle.Enable_Eventlog = true;
    }
    void TearDown() override
    {
        const char* defaults = std::getenv("ZELMOR_DNS_SERVERS");
        resolver.SetServers(defaults != nullptr ? defaults : "127.0.0.1:9");
        CycleTest::TearDown();
    }

    // A received mail from `senders`, as the checks hand it over.
    static std::unique_ptr<cMessage> Offending(const std::string& senders)
    {
        auto message = std::make_unique<cMessage>();
        message->m_Sender = senders;
        message->m_ToText = "alice@corp.example";
        message->m_Subject = "free offer";
        message->m_VirusName = "Eicar-Test-Signature";
        return message;
    }

    // No message file is left in the working folder.
    bool NoMessageFiles() const
    {
        for (const auto& entry : std::filesystem::directory_iterator(m_Dir.Path()))
            if (entry.path().extension() == ".msg")
                return false;
        return true;
    }

    DnsmasqPeer dns;
    SmtpSinkPeer sink;
    platform::DnsResolver& resolver = platform::DnsResolver::ForThisThread();
};

TEST_F(SenderMailPeer, ExchangersByPreferenceThenTheDomainItself)
{
    struct Case {
        const char* domain;
        const char* exchanger;
    };
    const Case cases[] = {
        {"mx.zelmor.test", "up1.zelmor.test"},      // 10 refuses, then 20 before 30
        {"plain.zelmor.test", "plain.zelmor.test"}, // no MX: its own address
        {"refusing.zelmor.test", ""},               // its only exchanger refuses
        {"nothere.zelmor.test", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cycle.FindMailExchanger(c.domain), c.exchanger) << c.domain;
}

// Exchangers that never answer: all are probed together, so the look-up
// takes the MX query and one probe time-out however many there are; only the
// first SenderMail::kMaxProbed by preference are probed.
TEST_F(SenderMailPeer, ExchangersThatNeverAnswerCostOneProbeTimeOut)
{
    static_assert(SenderMail::kMaxProbed == kHoles);
    const FullListener hole(kHoleAddress, sink.Port());
    ASSERT_TRUE(hole.Ready());
    struct Case {
        std::string domain;
        const char* exchanger;
    };
    const Case cases[] = {
        {"holes" + std::to_string(kHoles - 1) + ".zelmor.test", "up1.zelmor.test"},
        {"holes" + std::to_string(kHoles) + ".zelmor.test", ""}, // up1 is one too many
    };
    platform::EventLoop& loop = platform::EventLoop::ForThisThread();
    for (const Case& c : cases) {
        platform::ManualClock clock{0, 250}; // a slow answer of dnsmasq is still taken in time
        loop.SetClock(clock);
        const std::string exchanger = cycle.FindMailExchanger(c.domain);
        loop.SetClock(platform::SystemClock());
        EXPECT_EQ(exchanger, c.exchanger) << c.domain;
        EXPECT_GE(clock.Now(), SenderMail::kProbeTimeout * 1000) << c.domain;
        EXPECT_LE(clock.Now(), platform::DnsResolver::kDefaultTimeLimit + SenderMail::kProbeTimeout * 1000) << c.domain;
    }
}

TEST_F(SenderMailPeer, SpamReplyToEachSenderWithTheSubjectInItsTemplate)
{
    std::ofstream(File("spamreply.txt")) << "Subject: Re: %1 (%1)\r\n\r\nYour mail was taken for spam.\r\n";
    cycle.SendSpamReply(*Offending("Offers <offers@mx.zelmor.test>, other@plain.zelmor.test"));
    const std::vector<SinkMail> mails = sink.Mails(2); // its dumps end lines with LF
    ASSERT_EQ(mails.size(), 2u) << ::testing::PrintToString(cycle.log);
    std::set<std::string> recipients; // the sink's files come in no order
    for (const SinkMail& mail : mails) {
        EXPECT_EQ(mail.from, "<>"); // nothing bounces back to the service
        ASSERT_EQ(mail.recipients.size(), 1u);
        recipients.insert(mail.recipients[0]);
        EXPECT_NE(mail.text.find("To: Offers <offers@mx.zelmor.test>, other@plain.zelmor.test\n"
                                 "From: Antispam <spam@corp.example>\nDate: "),
                  std::string::npos)
            << mail.text;
        EXPECT_NE(mail.text.find("\nSubject: Re: free offer (free offer)\n\nYour mail was taken for spam.\n"),
                  std::string::npos)
            << mail.text;
        EXPECT_NE(DateLineOf(mail.text), "") << mail.text;
        EXPECT_TRUE(HasOwnMessageId(mail.text)) << mail.text;
    }
    EXPECT_EQ(recipients, (std::set<std::string>{"<offers@mx.zelmor.test>", "<other@plain.zelmor.test>"}));
    EXPECT_TRUE(cycle.Logged("Sending automatic answer to spam originator..."));
    EXPECT_TRUE(NoMessageFiles());
}

TEST_F(SenderMailPeer, VirusWarningWithoutItsTemplate)
{
    cycle.SendVirusWarningToSender(*Offending("infected@plain.zelmor.test"));
    const std::vector<SinkMail> mails = sink.Mails(1);
    ASSERT_EQ(mails.size(), 1u) << ::testing::PrintToString(cycle.log);
    EXPECT_NE(mails[0].text.find("From: Zelmor Virus Detection on "), std::string::npos);
    EXPECT_NE(DateLineOf(mails[0].text), "") << mails[0].text;
    EXPECT_TRUE(HasOwnMessageId(mails[0].text)) << mails[0].text;
    EXPECT_NE(mails[0].text.find("<virus@corp.example>\n"), std::string::npos);
    EXPECT_NE(mails[0].text.find("\nFrom:      infected@plain.zelmor.test\nTo:        alice@corp.example\n"
                                 "Subject:   free offer\nVirusname: Eicar-Test-Signature\n"),
              std::string::npos)
        << mails[0].text;
    EXPECT_TRUE(cycle.Logged("Could not open avwarn.txt file"));
    EXPECT_TRUE(cycle.Logged("Sending warning message to virus sender..."));
    EXPECT_TRUE(cycle.Logged("... is forwarded to infected@plain.zelmor.test"));
    EXPECT_TRUE(NoMessageFiles());
}

// The dialogue with exchangers of scripted replies: the empty envelope sender
// as RFC 5321 writes it, replies of several lines, any 2xx taken; a reply
// before the mail's text or a refusal ends the send with its reason.
TEST_F(SenderMailPeer, DialogueWithScriptedExchangers)
{
    const auto reply = [](const char* command, const char* answer) {
        return [command, answer](const std::string& line, const ScriptedSmtpSession&) {
            return line.starts_with(command) ? std::string(answer) : ScriptedSmtpServer::DefaultReply(line);
        };
    };
    struct Case {
        const char* name;
        ScriptedSmtpServer::Script script;
        std::string failure; // the reason logged; "" when the mail is taken
    };
    const Case cases[] = {
        {"strict about the envelope's syntax",
         [](const std::string& line, const ScriptedSmtpSession&) {
             if (line.starts_with("MAIL") && line != "MAIL FROM:<>")
                 return std::string("501 5.5.4 Syntax: MAIL FROM:<address>\r\n");
             return ScriptedSmtpServer::DefaultReply(line);
         },
         ""},
        {"replies of several lines",
         [](const std::string& line, const ScriptedSmtpSession&) {
             if (line.empty())
                 return std::string("220-mx.zelmor.test ESMTP\r\n220 no unsolicited mail\r\n");
             if (line.starts_with("HELO"))
                 return std::string("250-mx.zelmor.test\r\n250 pleased to meet you\r\n");
             return ScriptedSmtpServer::DefaultReply(line);
         },
         ""},
        {"251 for the recipient", reply("RCPT", "251 2.1.5 will forward\r\n"), ""},
        {"reply before the mail's text", ScriptedSmtpServer::ReplyBeforeTheData,
         QuotedReply(TextId::ReplyBeforeData, "250 2.0.0 queued")},
        {"recipient refused", reply("RCPT", "550 5.1.1 no such user\r\n"),
         QuotedReply(TextId::RecipientRefused, "550 5.1.1 no such user")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSmtpServer server(c.script);
        cycle.MailExchangerPort = server.Port();
        cycle.log.clear();
        cycle.SendSpamReply(*Offending("x@plain.zelmor.test"));
        const std::vector<ScriptedSmtpSession> sessions = server.Sessions(2); // the probe, then the mail
        ASSERT_EQ(sessions.size(), 2u);
        const ScriptedSmtpSession& session = sessions.back();
        const std::string failed = FormatResourceString(TextId::TransferFailed) + c.failure;
        EXPECT_EQ(cycle.Logged(failed), !c.failure.empty()) << ::testing::PrintToString(cycle.log);
        if (c.failure.empty()) {
            EXPECT_EQ(session.mails.size(), 1u) << ::testing::PrintToString(session.commands);
            for (const ScriptedSmtpMail& mail : session.mails) {
                EXPECT_EQ(mail.from, "<>");
                EXPECT_EQ(mail.recipients, std::vector<std::string>{"<x@plain.zelmor.test>"});
            }
            EXPECT_EQ(session.commands.back(), "QUIT");
        }
        EXPECT_TRUE(NoMessageFiles());
    }
}

// A domain nobody takes mail for ends the send: later senders get nothing.
TEST_F(SenderMailPeer, NoExchangerEndsTheSendAndIsReported)
{
    cycle.SendSpamReply(*Offending("a@refusing.zelmor.test, b@plain.zelmor.test"));
    const std::string failure = FormatResourceString(TextId::TransferFailed) +
                                FormatResourceString(TextId::NoExchangerReached, "refusing.zelmor.test");
    EXPECT_TRUE(cycle.Logged(failure)) << ::testing::PrintToString(cycle.log);
    EXPECT_EQ(cycle.warnings, std::vector<std::string>{failure});
    EXPECT_TRUE(sink.Mails(0, std::chrono::milliseconds(0)).empty());
    EXPECT_TRUE(NoMessageFiles());
}

} // namespace

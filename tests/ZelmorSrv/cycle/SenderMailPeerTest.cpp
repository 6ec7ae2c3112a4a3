// Mail to a sender's own mail exchanger, against a dnsmasq and a smtp-sink of
// the test's own: the exchanger order and its fall-backs, the virus warning
// and the spam reply as they arrive, and a domain nobody takes mail for.

#include "common/ktFormat.h"
#include "platform/dns/DnsResolver.h"
#include "tests/ZelmorSrv/cycle/CycleTestSupport.h"
#include "tests/peers/DnsmasqPeer.h"
#include "tests/peers/SmtpSinkPeer.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

namespace {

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

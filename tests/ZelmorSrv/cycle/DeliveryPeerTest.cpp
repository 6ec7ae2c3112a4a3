// Delivery into a real SMTP server: Postfix's smtp-sink on loopback.

#include "tests/ZelmorSrv/cycle/CycleTestSupport.h"
#include "tests/peers/SmtpSinkPeer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

namespace {

class DeliveryPeerTest : public CycleTest {
protected:
    void SetUp() override
    {
        CycleTest::SetUp();
        const std::string failure = sink.Start();
        ASSERT_EQ(failure, "");
        cycle.Server = "127.0.0.1";
        cycle.Port = static_cast<int>(sink.Port());
        cycle.Internal_source_IP = "Default";
        cycle.Domains = {"corp.example", "branch.example"};
        cycle.Postmaster = "postmaster@corp.example";
        cycle.HELO_Domain = "zelmor.example";
        cycle.m_Directory = {[](const std::string&) { return true; }, [](const std::string&) { return true; }};
    }

    SmtpSinkPeer sink;
};

TEST_F(DeliveryPeerTest, EveryMailArrivesOnceWithItsRecipients)
{
    // 120 mails: three connections. Their recipients: local ones in To and Cc
    // (some twice, some in capitals), outside ones that must not be sent, and
    // mails with no local recipient at all, which go to the postmaster.
    constexpr int kMails = 120;
    std::map<std::string, std::set<std::string>> expected; // body marker -> RCPT TO arguments
    std::vector<std::string> files;
    for (int i = 0; i < kMails; ++i) {
        const std::string marker = "mail-" + std::to_string(i);
        std::string to;
        std::set<std::string>& recipients = expected[marker];
        switch (i % 4) {
        case 0:
            to = "To: User" + std::to_string(i) + "@Corp.Example\r\n";
            recipients = {"<user" + std::to_string(i) + "@corp.example>"};
            break;
        case 1:
            to = "To: a@corp.example, outside@elsewhere.example\r\nCc: b@branch.example, A@corp.example\r\n";
            recipients = {"<a@corp.example>", "<b@branch.example>"};
            break;
        case 2:
            to = "To: someone@elsewhere.example\r\n";
            recipients = {"<postmaster@corp.example>"};
            break;
        default:
            to = "To: \"Team\" <team@corp.example>\r\nCc: c@corp.example\r\n";
            recipients = {"<team@corp.example>", "<c@corp.example>"};
            break;
        }
        auto message = std::make_unique<cMessage>();
        Feed(*message, "From: Sender <sender@outside.example>\r\n" + to + "Subject: " + marker + "\r\nMessage-ID: <" +
                           marker + "@outside.example>\r\n\r\n" + marker + "\r\n.a line that starts with a dot\r\n");
        files.push_back(message->FilePath());
        cycle.m_Queue.push_back(*message);
    }

    cycle.DeliverQueue();

    EXPECT_TRUE(cycle.m_Queue.empty());
    for (const std::string& file : files)
        EXPECT_FALSE(std::filesystem::exists(file));
    const std::vector<SinkMail> mails = sink.Mails(kMails);
    ASSERT_EQ(mails.size(), static_cast<std::size_t>(kMails));
    std::map<std::string, int> arrived;
    for (const SinkMail& mail : mails) {
        const std::size_t at = mail.text.find("\n\nmail-");
        ASSERT_NE(at, std::string::npos) << mail.text;
        const std::string marker = mail.text.substr(at + 2, mail.text.find('\n', at + 2) - at - 2);
        ++arrived[marker];
        EXPECT_EQ(mail.from, "<sender@outside.example>");
        const std::set<std::string> recipients(mail.recipients.begin(), mail.recipients.end());
        EXPECT_EQ(recipients.size(), mail.recipients.size()) << "a recipient sent twice in " << marker;
        EXPECT_EQ(recipients, expected[marker]) << marker;
        EXPECT_NE(mail.text.find("\n.a line that starts with a dot\n"), std::string::npos) << marker;
    }
    for (const auto& [marker, count] : arrived)
        EXPECT_EQ(count, 1) << marker;
    EXPECT_EQ(arrived.size(), static_cast<std::size_t>(kMails));
    EXPECT_FALSE(cycle.Logged("failed"));
}

} // namespace

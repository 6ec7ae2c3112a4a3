// A mail's spam verdict and archive copy over whole mail cycles, with the
// queue written to "Messages.tmp" and read back between them as the service
// does: mail that the company server deferred, and mail picked up when the
// service started. The DNS blacklist is a dnsmasq of the test's own, the
// company server a scripted SMTP server.

#include "common/ktFileUtil.h"
#include "platform/dns/DnsResolver.h"
#include "tests/ZelmorSrv/cycle/CycleTestSupport.h"
#include "tests/peers/DnsmasqPeer.h"
#include "tests/support/ScriptedSmtpServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

constexpr const char* kListed = "11.22.33.44";
constexpr const char* kUnlisted = "11.22.33.45";

class QueuedVerdictsPeerTest : public CycleTest {
protected:
    void SetUp() override
    {
        CycleTest::SetUp();
        dns.Add(std::string("--host-record=44.33.22.11.bl.zelmor.test,127.0.0.2"));
        ASSERT_EQ(dns.Start(), "");
        ASSERT_EQ(resolver.SetServers(dns.Address()).code, platform::DnsStatus::Ok);

        DeliverToLoopback(cycle, 0); // the server starts with each case
        cycle.Enable_Antispam = true;
        cycle.Antispam_Mode = 1; // tag
        cycle.SpamSubjectTag = "[SPAM]";
        cycle.Spamservers = {{"bl.zelmor.test"}};
        archive = File("Archive");
        std::filesystem::create_directory(archive);
        cycle.ArchiveMode = 1;
        cycle.ArchiveFolder = archive;
        cycle.ArchiveDontArchiveSpam = true;
    }
    void TearDown() override
    {
        const char* defaults = std::getenv("ZELMOR_DNS_SERVERS");
        resolver.SetServers(defaults != nullptr ? defaults : "127.0.0.1:9");
        CycleTest::TearDown();
    }

    // A company server that answers the end of the data with 451 in its first
    // connection when `deferFirst`, and takes every mail otherwise.
    void StartServer(bool deferFirst)
    {
        server = std::make_unique<ScriptedSmtpServer>(
            [deferFirst, connection = 0](const std::string& command, const ScriptedSmtpSession&) mutable {
                if (command.empty())
                    ++connection;
                if (deferFirst && connection == 1 && command == ".")
                    return std::string("451 4.3.0 Try again later\r\n");
                return ScriptedSmtpServer::DefaultReply(command);
            });
        cycle.Port = static_cast<int>(server->Port());
    }

    // The archive folder's files and their bytes.
    std::vector<std::string> ArchivedTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& entry : std::filesystem::directory_iterator(archive))
            texts.push_back(ReadTextFile(entry.path().string()));
        return texts;
    }

    DnsmasqPeer dns;
    platform::DnsResolver& resolver = platform::DnsResolver::ForThisThread();
    std::unique_ptr<ScriptedSmtpServer> server;
    std::string archive;
};

TEST_F(QueuedVerdictsPeerTest, AVerdictDoesNotDependOnWhereTheMailWaited)
{
    enum class Arrival { FetchedInTheFirstCycle, PickedUpAtStart };
    struct Case {
        const char* name;
        Arrival arrival;
        const char* address; // in the mail's Received header
        bool deferFirst;     // the server answers 451 to its first mail
        bool spam;
    };
    const Case cases[] = {
        {"spam deferred with 451", Arrival::FetchedInTheFirstCycle, kListed, true, true},
        {"spam picked up at start", Arrival::PickedUpAtStart, kListed, false, true},
        {"spam picked up at start and deferred", Arrival::PickedUpAtStart, kListed, true, true},
        {"clean mail deferred with 451", Arrival::FetchedInTheFirstCycle, kUnlisted, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(archive);
        std::filesystem::create_directory(archive);
        StartServer(c.deferFirst);
        const std::string text = "Received: from relay.outside.example ([" + std::string(c.address) +
                                 "])\r\nFrom: shop@outside.example\r\nTo: user@corp.example\r\nSubject: " + c.name +
                                 "\r\n\r\nHello\r\n";
        if (c.arrival == Arrival::PickedUpAtStart) {
            std::filesystem::create_directory(File("pickup"));
            WriteTextFile(File("pickup/mail.eml"), text);
            // The service's start: the queue is loaded, written and cleared.
            cycle.LoadMessageQueue();
            cycle.SaveMessageQueue();
            cycle.ClearMessageQueue();
        } else {
            cMessage fetched;
            fetched.AddData(text);
            fetched.Flush();
            cycle.m_Queue.push_back(fetched);
        }

        cycle.RunMailCycle(1);
        if (c.deferFirst) {
            ASSERT_EQ(server->Sessions(1).size(), 1U);
            cycle.RunMailCycle(1);
        }

        const std::vector<ScriptedSmtpSession> sessions = server->Sessions(c.deferFirst ? 2 : 1);
        ASSERT_EQ(sessions.size(), c.deferFirst ? 2U : 1U);
        ASSERT_EQ(sessions.back().mails.size(), 1U);
        const std::string& delivered = sessions.back().mails[0].data;
        EXPECT_EQ(delivered.find("\r\nSubject: [SPAM] ") != std::string::npos, c.spam) << delivered;
        EXPECT_EQ(delivered.find("X-ZELMOR-SPAMCHECK: IP " + std::string(kListed) + " blacklisted on bl.zelmor.test") !=
                      std::string::npos,
                  c.spam)
            << delivered;
        if (c.spam)
            EXPECT_TRUE(ArchivedTexts().empty());
        else
            EXPECT_EQ(ArchivedTexts(), std::vector<std::string>{text});
        EXPECT_TRUE(cycle.m_Queue.empty());
        cycle.SaveMessageQueue();
        EXPECT_EQ(ReadTextFile(File("Messages.tmp")),
                  archive_bytes::Checked(archive_bytes::Int(4) + archive_bytes::Int(0)));
    }
}

} // namespace

#include "ZelmorSrv/cycle/CMailCycle.h"
#include "tests/ZelmorSrv/cycle/CycleTestSupport.h"
#include "tests/peers/DovecotPeer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

constexpr const char* kPassword = R"(pa\ss"word)";

const std::string kMail1 = "From: a@example.test\r\nSubject: one\r\n\r\n.leading dot\r\nbody one\r\n";
const std::string kMail2 = "From: b@example.test\r\nSubject: two\r\n\r\nbody two\r\n";

struct Case {
    const char* name;
    bool imap;
    bool tls;
    int keep;
};

const Case kCases[] = {
    {"pop0", false, false, 0}, {"pop1", false, false, 1}, {"pops2", false, true, 2}, {"pops0", false, true, 0},
    {"imap0", true, false, 0}, {"imap1", true, false, 1}, {"imaps2", true, true, 2}, {"imaps1", true, true, 1},
};

// One Dovecot for the suite; each case has its own user. The password holds
// a backslash and a double quote, which the IMAP login must quote.
class DownloadAccountPeerTest : public CycleTest {
protected:
    static void SetUpTestSuite()
    {
        dovecot = std::make_unique<DovecotPeer>();
        for (const Case& c : kCases)
            dovecot->AddUser(c.name, kPassword);
        dovecot->Start();
        setenv("SSL_CERT_FILE", dovecot->CaFile().c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        unsetenv("SSL_CERT_FILE");
        dovecot.reset();
    }

    static inline std::unique_ptr<DovecotPeer> dovecot;
};

TEST_F(DownloadAccountPeerTest, FetchWithEachKeepRuleThenNothingNewThenAcrossARestart)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        dovecot->PutMessage(c.name, kMail1);
        dovecot->PutMessage(c.name, kMail2);

        POP3_IMAP_Properties account;
        account.Server = "127.0.0.1";
        account.Username = c.name;
        account.Password = kPassword;
        account.Displayname = c.name;
        account.IMAP_not_POP = c.imap;
        account.SSL = c.tls;
        account.Leave_Mail_on_Host = c.keep;
        account.Port = c.imap ? (c.tls ? dovecot->ImapsPort() : dovecot->ImapPort())
                              : (c.tls ? dovecot->Pop3sPort() : dovecot->Pop3Port());
        cycle.m_Queue.clear();
        cycle.m_DownloadedUids.clear();
        cycle.log.clear();

        cycle.DownloadAccount(account);
        ASSERT_EQ(cycle.m_Queue.size(), 2u) << ::testing::PrintToString(cycle.log) << dovecot->LogText();
        EXPECT_EQ(ReadTextFile(cycle.m_Queue[0]->GetFileName()), kMail1);
        EXPECT_EQ(ReadTextFile(cycle.m_Queue[1]->GetFileName()), kMail2);
        ASSERT_EQ(cycle.m_DownloadedUids.size(), 2u);
        std::vector<StoredMessage> left = dovecot->Messages(c.name);
        EXPECT_EQ(left.size(), c.keep == 0 ? 0u : 2u);
        if (c.imap) {
            for (const StoredMessage& message : left)
                EXPECT_EQ(message.flags.find('S'), std::string::npos); // fetched without marking it seen
        }

        // A second connection fetches nothing new.
        cycle.DownloadAccount(account);
        EXPECT_EQ(cycle.m_Queue.size(), 2u);
        if (c.keep != 0) {
            EXPECT_TRUE(cycle.Logged("2 emails found on the server, 2 already downloaded."));
        }

        // A new process loads the records; 31 days later keep rule 2 deletes.
        cycle.SaveDownloadedUids();
        RecordingCycle restarted([this] { return m_Now + 31 * 86400; });
        restarted.ProgramFolder = restarted.WorkingFolder = cycle.WorkingFolder;
        restarted.LoadDownloadedUids();
        restarted.DownloadAccount(account);
        EXPECT_TRUE(restarted.m_Queue.empty()) << ::testing::PrintToString(restarted.log);
        EXPECT_EQ(dovecot->Messages(c.name).size(), c.keep == 1 ? 2u : 0u);
        for (const auto& message : cycle.m_Queue)
            message->DeleteFile();
    }
}

} // namespace

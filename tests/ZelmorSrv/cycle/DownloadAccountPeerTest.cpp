#include "ZelmorSrv/cycle/CMailCycle.h"
#include "common/ktRegistryHelpers.h"
#include "tests/ZelmorSrv/cycle/CycleTestSupport.h"
#include "tests/peers/DovecotPeer.h"
#include "tests/support/Loopback.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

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

// The user whose mailbox is rebuilt between two cycles.
constexpr const char* kRebuilt = "rebuilt";
// The user whose mails end in lines that look like the server's answers.
constexpr const char* kReplyLike = "replylike";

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
        dovecot->AddUser(kRebuilt, kPassword);
        dovecot->AddUser(kReplyLike, kPassword);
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
        cycle.m_bTraceTraffic = true;

        cycle.DownloadAccount(account);
        ASSERT_EQ(cycle.m_Queue.size(), 2u) << ::testing::PrintToString(cycle.log) << dovecot->LogText();
        // Dovecot lets POP3 clients pipeline; both retrievals go out before an answer is read,
        // each with the listing of its mail that confirms its end.
        if (!c.imap) {
            EXPECT_TRUE(cycle.Logged("<PIPELINING"));
        }
        const std::string firstFetch = c.imap ? ">zelmor5kt FETCH 1 (BODY.PEEK[])" : ">RETR 1";
        const auto sent = std::find_if(cycle.log.begin(), cycle.log.end(),
                                       [&](const std::string& line) { return line.starts_with(firstFetch); });
        ASSERT_LT(sent + 2, cycle.log.end());
        if (c.imap) {
            EXPECT_TRUE(sent[1].starts_with(">zelmor6kt FETCH 2 (BODY.PEEK[])")) << sent[1];
        } else {
            EXPECT_TRUE(sent[1].starts_with(">UIDL 1")) << sent[1];
            EXPECT_TRUE(sent[2].starts_with(">RETR 2")) << sent[2];
        }
        cycle.m_bTraceTraffic = false;
        EXPECT_EQ(ReadTextFile(cycle.m_Queue.Load(0)->FilePath()), kMail1);
        EXPECT_EQ(ReadTextFile(cycle.m_Queue.Load(1)->FilePath()), kMail2);
        ASSERT_EQ(cycle.m_DownloadedUids.size(), c.imap ? 3u : 2u); // IMAP: and the mailbox's UIDVALIDITY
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
        restarted.LoadDownloadedUids();
        restarted.DownloadAccount(account);
        EXPECT_TRUE(restarted.m_Queue.empty()) << ::testing::PrintToString(restarted.log);
        EXPECT_EQ(dovecot->Messages(c.name).size(), c.keep == 1 ? 2u : 0u);
        for (const auto& message : QueuedMessages(cycle.m_Queue))
            message->DeleteFile();
    }
}

// What a mail says never frames the dialogue: mails whose last lines end
// with a dot and then look like an answer of the server, among 1,000 others.
// Each mail arrives once and whole, and the mailbox is emptied only after
// every mail was fetched.
TEST_F(DownloadAccountPeerTest, MailTextThatLooksLikeAnswersFramesNothing)
{
    constexpr int kMails = 1000;
    const std::map<int, std::string> kEndings = {{1, "Regards.\r\n+OK agreed\r\n"},
                                                 {300, "Regards.\r\n+OK agreed\r\n"},
                                                 {500, "Thanks.\r\n-ERR not really\r\n"},
                                                 {700, "Bye.\r\nX-Keepalive: NOOP\r\n"},
                                                 {kMails, "Regards.\r\n+OK\r\n"}};
    std::vector<std::string> texts;
    for (int i = 1; i <= kMails; ++i) {
        const auto ending = kEndings.find(i);
        texts.push_back("From: s" + std::to_string(i) + "@example.test\r\nSubject: mail " + std::to_string(i) +
                        "\r\n\r\nbody " + std::to_string(i) + "\r\n" +
                        (ending == kEndings.end() ? std::string() : ending->second));
        dovecot->PutMessage(kReplyLike, texts.back());
    }
    POP3_IMAP_Properties account;
    account.Server = "127.0.0.1";
    account.Username = kReplyLike;
    account.Password = kPassword;
    account.Displayname = kReplyLike;
    account.Port = dovecot->Pop3Port();
    account.Leave_Mail_on_Host = 0;
    cycle.maxnrinonepass = kMails;

    cycle.DownloadAccount(account);

    ASSERT_EQ(cycle.m_Queue.size(), static_cast<std::size_t>(kMails)) << ::testing::PrintToString(cycle.log);
    std::vector<std::string> queued;
    for (const auto& message : QueuedMessages(cycle.m_Queue))
        queued.push_back(ReadTextFile(message->FilePath()));
    EXPECT_EQ(queued, texts);
    EXPECT_TRUE(dovecot->Messages(kReplyLike).empty());
    for (const auto& message : QueuedMessages(cycle.m_Queue))
        message->DeleteFile();
}

// An empty POP3 mailbox over TLS that speaks TLS 1.2 at most, with the
// fixture's certificate, on its own thread.
class Tls12Pop3Server {
public:
    explicit Tls12Pop3Server(const DovecotPeer& certificates)
        : m_Context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free)
    {
        SSL_CTX_set_max_proto_version(m_Context.get(), TLS1_2_VERSION);
        SSL_CTX_use_certificate_chain_file(m_Context.get(), certificates.CertificateFile().c_str());
        SSL_CTX_use_PrivateKey_file(m_Context.get(), certificates.KeyFile().c_str(), SSL_FILETYPE_PEM);
        m_Thread = std::thread([this] { Serve(); });
    }
    ~Tls12Pop3Server()
    {
        m_bStop = true;
        RawConnection::ConnectTo(m_Listener.Port()); // wakes the accept
        m_Thread.join();
    }
    Tls12Pop3Server(const Tls12Pop3Server&) = delete;
    Tls12Pop3Server& operator=(const Tls12Pop3Server&) = delete;

    unsigned Port() const { return m_Listener.Port(); }
    std::atomic<int> connections{0};
    std::atomic<int> sessions{0};

private:
    void Serve()
    {
        while (!m_bStop) {
            RawConnection connection = m_Listener.Accept();
            if (m_bStop)
                return;
            ++connections;
            std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(m_Context.get()), SSL_free);
            SSL_set_fd(ssl.get(), connection.Fd());
            if (SSL_accept(ssl.get()) != 1)
                continue;
            ++sessions;
            const auto send = [&](const std::string& text) {
                SSL_write(ssl.get(), text.data(), static_cast<int>(text.size()));
            };
            send("+OK ready\r\n");
            std::string received;
            char buffer[4096];
            for (bool quit = false; !quit;) {
                const int got = SSL_read(ssl.get(), buffer, sizeof buffer);
                if (got <= 0)
                    break;
                received.append(buffer, static_cast<std::size_t>(got));
                for (std::size_t end = received.find("\r\n"); end != std::string::npos; end = received.find("\r\n")) {
                    const std::string command = received.substr(0, end);
                    received.erase(0, end + 2);
                    quit = command.starts_with("QUIT");
                    const bool listing =
                        command.starts_with("UIDL") || command.starts_with("LIST") || command.starts_with("CAPA");
                    send(listing ? "+OK\r\n.\r\n" : "+OK\r\n");
                }
            }
            SSL_shutdown(ssl.get());
        }
    }

    RawListener m_Listener;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> m_Context;
    std::atomic<bool> m_bStop{false};
    std::thread m_Thread;
};

// The stored variant 1 offers TLS 1.3 only: the server refuses it, variant 0
// (TLS 1.1 to 1.3) works and is stored for the next connection, which then
// needs one attempt.
TEST_F(DownloadAccountPeerTest, TlsProbingStoresTheVariantThatWorked)
{
    Tls12Pop3Server server(*dovecot);
    POP3_IMAP_Properties account;
    account.Server = "127.0.0.1";
    account.Username = "probe";
    account.Password = "secret";
    account.Port = static_cast<int>(server.Port());
    account.SSL = true;
    account.SSL_connect_flags_default = 1;
    cycle.DownloadAccount(account);
    EXPECT_TRUE(cycle.Logged("No Messages on Host.")) << ::testing::PrintToString(cycle.log);
    EXPECT_EQ(account.SSL_connect_flags_default, 0);
    EXPECT_EQ(cycle.m_MailboxConnections.tlsVariantsToStore.size(), 1u);
    EXPECT_EQ(server.connections, 2);

    cycle.m_MailboxConnections.tlsVariantsToStore.clear();
    cycle.DownloadAccount(account);
    EXPECT_EQ(server.connections, 3);
    EXPECT_EQ(server.sessions, 2);
    EXPECT_TRUE(cycle.m_MailboxConnections.tlsVariantsToStore.empty());
}

// A cycle that found a new TLS variant stores that value alone: a change that
// another program stored while the cycle ran stays, and a store that fails is
// logged.
TEST_F(DownloadAccountPeerTest, ACycleStoresOnlyTheTlsVariantItChanged)
{
    for (const bool storeWorks : {true, false}) {
        SCOPED_TRACE(storeWorks);
        const TempDir machine;
        setenv("ZELMOR_MACHINE_DIR", machine.Path().c_str(), 1);
        Tls12Pop3Server server(*dovecot);
        Zelmor_Configuration stored;
        POP3_IMAP_Properties& account = stored.Accounts.emplace_back();
        account.Server = "127.0.0.1";
        account.Username = "probe";
        account.Password = "secret";
        account.Displayname = "probe";
        account.Port = static_cast<int>(server.Port());
        account.SSL = true;
        account.SSL_connect_flags_default = 1;
        ASSERT_TRUE(stored.SaveConfiguration());
        RecordingCycle running{[this] { return m_Now; }};
        running.SetWarningSink(nullptr);
        ASSERT_TRUE(running.LoadConfiguration());

        SetRegDWORD(kConfigurationKey, "SMTP", "Port", 2525); // another program's change
        const std::string unwritable = (machine.Path() / "file" / "store").string();
        if (!storeWorks) {
            std::ofstream(machine.Path() / "file") << "not a folder";
            setenv("ZELMOR_MACHINE_DIR", unwritable.c_str(), 1);
        }
        running.RunMailCycle(0);
        EXPECT_EQ(running.Accounts[0].SSL_connect_flags_default, 0);
        EXPECT_EQ(running.Logged("WARNING: the TLS variant of probe could not be stored: "), !storeWorks)
            << ::testing::PrintToString(running.log);

        setenv("ZELMOR_MACHINE_DIR", machine.Path().c_str(), 1);
        EXPECT_EQ(GetRegDWORD(kConfigurationKey, "SMTP", "Port", 0), 2525u);
        EXPECT_EQ(GetRegDWORD(kConfigurationKey, "POP3\\1", "SSL_connect_flags_default", 9), storeWorks ? 0u : 1u);
        unsetenv("ZELMOR_MACHINE_DIR");
    }
}

// A mailbox rebuilt between two cycles (deleted and made anew: its UIDs start
// at 1 again under a new UIDVALIDITY): the mail in it now is new mail, though
// its UID is that of a mail fetched before. Kept on the server, it is fetched
// once, and the change is logged once.
TEST_F(DownloadAccountPeerTest, RebuiltMailboxFetchesItsNewMailWhoseUidsWereSeenBefore)
{
    POP3_IMAP_Properties account;
    account.Server = "127.0.0.1";
    account.Username = kRebuilt;
    account.Password = kPassword;
    account.Displayname = kRebuilt;
    account.IMAP_not_POP = true;
    account.Port = dovecot->ImapPort();
    account.Leave_Mail_on_Host = 1;
    dovecot->PutMessage(kRebuilt, kMail1);
    cycle.DownloadAccount(account);
    ASSERT_EQ(cycle.m_Queue.size(), 1u) << ::testing::PrintToString(cycle.log);

    dovecot->RebuildInbox(kRebuilt);
    dovecot->PutMessage(kRebuilt, kMail2);
    cycle.DownloadAccount(account);
    cycle.DownloadAccount(account);
    ASSERT_EQ(cycle.m_Queue.size(), 2u) << ::testing::PrintToString(cycle.log);
    EXPECT_EQ(ReadTextFile(cycle.m_Queue.Load(1)->FilePath()), kMail2);
    EXPECT_EQ(std::count_if(cycle.log.begin(), cycle.log.end(),
                            [](const std::string& line) {
                                return line.starts_with("The mailbox of rebuilt was rebuilt (UIDVALIDITY ");
                            }),
              1);

    // The stamp survives the record file: a new process fetches nothing twice.
    cycle.SaveDownloadedUids();
    RecordingCycle restarted([this] { return m_Now; });
    restarted.LoadDownloadedUids();
    restarted.DownloadAccount(account);
    EXPECT_TRUE(restarted.m_Queue.empty()) << ::testing::PrintToString(restarted.log);
    for (const auto& message : QueuedMessages(cycle.m_Queue))
        message->DeleteFile();
}

} // namespace

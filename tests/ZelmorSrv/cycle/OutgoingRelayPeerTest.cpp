// The outgoing relay's authentication against a scripted SMTP server with
// TLS (tls_smtp_peer.py, presenting the certificate of a test CA): the
// password goes only inside TLS, after STARTTLS or from the first byte; a
// server that offers no STARTTLS, refuses it, slips text in before the
// handshake or shows a certificate for another name gets none.

#include "tests/ZelmorSrv/cycle/CycleTestSupport.h"
#include "tests/peers/DovecotPeer.h"
#include "tests/support/Process.h"
#include "tests/support/ScriptedSmtpServer.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

namespace {

constexpr const char* kPassword = "relay secret";

// A running tls_smtp_peer.py.
class TlsSmtpPeer {
public:
    TlsSmtpPeer(const DovecotPeer& certificates, const std::string& mode, const std::string& authReply)
    {
        peer_.Start({"python3", TLS_SMTP_PEER_SCRIPT, PortFile(), LogFile(), certificates.CertificateFile(),
                     certificates.KeyFile(), mode, authReply},
                    (folder_.Path() / "peer.out").string());
        for (int i = 0; i < 1000 && !std::filesystem::exists(PortFile()) && peer_.Running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        port_ = std::stoi(ReadTextFile(PortFile()));
    }

    int Port() const { return port_; }
    // Every line received, "clear " or "tls " before it.
    std::string Log() const { return ReadTextFile(LogFile()); }

private:
    std::string PortFile() const { return (folder_.Path() / "port").string(); }
    std::string LogFile() const { return (folder_.Path() / "log").string(); }

    TempDir folder_;
    ChildProcess peer_;
    int port_ = 0;
};

class OutgoingRelayPeerTest : public CycleTest {
protected:
    static void SetUpTestSuite()
    {
        trusted = std::make_unique<DovecotPeer>();
        other = std::make_unique<DovecotPeer>(DovecotOptions{.certificateHost = "other.example.test"});
        setenv("SSL_CERT_FILE", trusted->CaFile().c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        unsetenv("SSL_CERT_FILE");
        trusted.reset();
        other.reset();
    }

    void SetUp() override
    {
        CycleTest::SetUp();
        cycle.Out_SMTP_enable = true;
        cycle.Out_SMTP_wait_until_POP = false;
        cycle.Out_SMTP_needs_Auth = true;
        cycle.Out_SMTP_Server = "localhost";
        cycle.Out_SMTP_Username = "relay-user";
        cycle.Out_SMTP_Password = kPassword;
        cycle.HELO_Domain = "zelmor.example";
        cycle.Timeout = 60;
    }

    void QueueOutgoing()
    {
        cMessage message;
        message.m_nType = 1;
        message.m_EnvelopeSender = "user@corp.example";
        message.m_RecipientList = {"friend@outside.example"};
        Feed(message, "Subject: out\r\n\r\nbody\r\n");
        cycle.m_Queue.push_back(message);
    }

    // Certificates only (never started): one for "localhost", one for another name.
    static inline std::unique_ptr<DovecotPeer> trusted;
    static inline std::unique_ptr<DovecotPeer> other;
};

TEST_F(OutgoingRelayPeerTest, PasswordGoesOnlyInsideTls)
{
    struct Case {
        std::string mode;
        bool implicitTls;
        bool otherCertificate;
        std::string authReply;
        bool sent;
        std::string logged;
    };
    const Case cases[] = {
        {"starttls", false, false, "235 2.7.0 ok", true, "Sending of outgoing email finished."},
        {"implicit", true, false, "235 2.7.0 ok", true, "Sending of outgoing email finished."},
        {"starttls", false, false, "535 5.7.8 bad credentials", false,
         "SMTP host rejected AUTH command [535 5.7.8 bad credentials]"},
        {"no-starttls", false, false, "235 2.7.0 ok", false, "offers no secure connection (STARTTLS)"},
        {"refuse-tls", false, false, "235 2.7.0 ok", false, "[454 4.7.0 TLS not available]"},
        {"inject", false, false, "235 2.7.0 ok", false, "the host sent text before the TLS handshake"},
        {"starttls", false, true, "235 2.7.0 ok", false, "Certificate of host not accepted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode + (c.otherCertificate ? " other certificate " : " ") + c.authReply);
        cycle.m_Queue.clear();
        cycle.log.clear();
        const TlsSmtpPeer peer(c.otherCertificate ? *other : *trusted, c.mode, c.authReply);
        cycle.Out_SMTP_Port = peer.Port();
        cycle.Out_SMTP_TLS = c.implicitTls;
        QueueOutgoing();

        cycle.SendOutgoingMail();

        const std::string log = peer.Log();
        EXPECT_TRUE(cycle.Logged(c.logged)) << log;
        EXPECT_EQ(cycle.m_Queue.empty(), c.sent);
        // The password was never sent in clear, and inside TLS only where TLS stood.
        EXPECT_EQ(log.find("clear AUTH"), std::string::npos) << log;
        const bool authenticated = c.sent || c.authReply.starts_with("535");
        EXPECT_EQ(log.find("tls AUTH PLAIN relay-user " + std::string(kPassword)) != std::string::npos, authenticated)
            << log;
        for (const std::string& line : cycle.log)
            EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
        if (c.sent) {
            EXPECT_NE(log.find("tls MAIL FROM:<user@corp.example>"), std::string::npos) << log;
            EXPECT_EQ(log.find("STARTTLS") != std::string::npos, !c.implicitTls) << log;
            // The server's first offer was made in clear: greeted again inside TLS.
            EXPECT_NE(log.find("tls EHLO zelmor.example"), std::string::npos) << log;
        }
    }
}

TEST_F(OutgoingRelayPeerTest, ImplicitTlsHoldsWithoutAuthenticationToo)
{
    const TlsSmtpPeer peer(*trusted, "implicit", "235 2.7.0 ok");
    cycle.Out_SMTP_Port = peer.Port();
    cycle.Out_SMTP_TLS = true;
    cycle.Out_SMTP_needs_Auth = false;
    QueueOutgoing();

    cycle.SendOutgoingMail();

    const std::string log = peer.Log();
    EXPECT_TRUE(cycle.m_Queue.empty()) << log;
    EXPECT_NE(log.find("tls HELO zelmor.example"), std::string::npos) << log;
    EXPECT_NE(log.find("tls MAIL FROM:<user@corp.example>"), std::string::npos) << log;
    EXPECT_EQ(log.find("AUTH"), std::string::npos) << log;
}

// A real SMTP server with authentication: Dovecot's submission service (STARTTLS,
// AUTH PLAIN for its users) relaying to a scripted SMTP server as the sink
// (Postfix's smtp-sink greets EHLO with a line Dovecot refuses).
TEST_F(OutgoingRelayPeerTest, RealSubmissionServerTakesTheMailAfterStartTlsAndAuth)
{
    ScriptedSmtpServer sink([](const std::string& command, const ScriptedSmtpSession&) -> std::string {
        return command.starts_with("EHLO") ? "250 sink\r\n" : ScriptedSmtpServer::DefaultReply(command);
    });
    DovecotPeer dovecot({.certificateHost = "", .submissionRelayPort = static_cast<std::uint16_t>(sink.Port())});
    dovecot.AddUser("relay-user", kPassword);
    dovecot.Start();
    setenv("SSL_CERT_FILE", dovecot.CaFile().c_str(), 1);
    cycle.Out_SMTP_Port = dovecot.SubmissionPort();
    QueueOutgoing();

    cycle.SendOutgoingMail();
    setenv("SSL_CERT_FILE", trusted->CaFile().c_str(), 1);

    std::string log;
    for (const std::string& line : cycle.log)
        log += line + "\n";
    EXPECT_TRUE(cycle.m_Queue.empty()) << log;
    const std::vector<ScriptedSmtpSession> sessions = sink.Sessions(1);
    ASSERT_EQ(sessions.size(), 1u) << dovecot.LogText();
    ASSERT_EQ(sessions[0].mails.size(), 1u) << dovecot.LogText();
    EXPECT_NE(sessions[0].mails[0].from.find("user@corp.example"), std::string::npos);
    EXPECT_TRUE(sessions[0].mails[0].data.ends_with("Subject: out\r\n\r\nbody\r\n")) << sessions[0].mails[0].data;
}

} // namespace

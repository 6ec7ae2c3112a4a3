// The TLS line socket against real TLS servers: Dovecot's POP3S and IMAPS
// ports, and openssl s_server limited to one protocol version.

#include "common/ktException.h"
#include "common/ktFormat.h"
#include "common/ktSSLSocket.h"
#include "platform/eventloop/EventLoop.h"
#include "platform/net/HostResolver.h"
#include "tests/peers/DovecotPeer.h"
#include "tests/support/Process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;

constexpr int kTimeoutSeconds = 30;

// Answers the test's host names with loopback, so a name and the address it
// resolves to can differ without any DNS query.
class LoopbackNames : public platform::ImmediateHostResolver {
public:
    std::optional<std::uint32_t> ResolveIPv4(const std::string& host) override
    {
        if (host == "localhost" || host.ends_with(".example.test"))
            return htonl(INADDR_LOOPBACK);
        return std::nullopt;
    }
};

// Points OpenSSL's default trust store at one CA file while it lives.
class TrustedCa {
public:
    explicit TrustedCa(const std::string& file)
    {
        if (const char* old = std::getenv("SSL_CERT_FILE"))
            old_ = old;
        setenv("SSL_CERT_FILE", file.c_str(), 1);
    }
    ~TrustedCa()
    {
        if (old_)
            setenv("SSL_CERT_FILE", old_->c_str(), 1);
        else
            unsetenv("SSL_CERT_FILE");
    }
    TrustedCa(const TrustedCa&) = delete;
    TrustedCa& operator=(const TrustedCa&) = delete;

private:
    std::optional<std::string> old_;
};

// What Connect did: "" when it connected, "refused" for false, else the text thrown.
std::string ConnectOutcome(ktSSLSocket& socket, const std::string& host, unsigned port)
{
    try {
        return socket.Connect(host, port) ? "" : "refused";
    } catch (const ktException& e) {
        return e.GetText();
    }
}

bool StartsWithText(const std::string& text, int id)
{
    return text.starts_with(FormatResourceString(id, ""));
}

// About 1.3 MB of lines: many TLS records, read over many notifications.
std::string BigMessage()
{
    std::string message = "Subject: big\r\n\r\n";
    for (int i = 0; i < 20000; ++i)
        message += "line " + std::to_string(i) + std::string(60, 'x') + "\r\n";
    return message;
}

class SSLSocketPeer : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dovecot = std::make_unique<DovecotPeer>();
        dovecot->AddUser("alice", "s3cret");
        dovecot->PutMessage("alice", BigMessage());
        dovecot->Start();
    }
    static void TearDownTestSuite() { dovecot.reset(); }

    SSLSocketPeer() { platform::SetThreadResolver(names); }
    ~SSLSocketPeer() override { platform::SetThreadResolver(platform::SystemResolver()); }

    static std::unique_ptr<ktSSLSocket> NewSocket(std::uint32_t options = 0)
    {
        auto socket = std::make_unique<ktSSLSocket>();
        socket->SetSSLOptions(options);
        socket->m_nTimeout = kTimeoutSeconds;
        EXPECT_TRUE(socket->Create());
        return socket;
    }

    static inline std::unique_ptr<DovecotPeer> dovecot;
    LoopbackNames names;
};

TEST_F(SSLSocketPeer, GreetingAndCommandOverTls)
{
    TrustedCa ca(dovecot->CaFile());
    struct Case {
        const char* name;
        unsigned port;
        std::string greeting;
        std::string command;
        std::string reply;
    };
    const Case cases[] = {
        {"POP3S", dovecot->Pop3sPort(), "+OK", "USER alice\r\n", "+OK"},
        {"IMAPS", dovecot->ImapsPort(), "* OK", "a1 LOGIN alice s3cret\r\n", "a1 OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto socket = NewSocket();
        ASSERT_EQ(ConnectOutcome(*socket, "localhost", c.port), "") << dovecot->LogText();
        EXPECT_TRUE(socket->m_bConnected);
        EXPECT_TRUE(socket->ReadReply().starts_with(c.greeting));
        socket->WriteLine(c.command);
        const std::string reply = socket->ReadReply();
        EXPECT_TRUE(reply.starts_with(c.reply)) << reply;
        EXPECT_TRUE(reply.ends_with("\r\n")) << reply;
        socket->Close();
    }
}

TEST_F(SSLSocketPeer, Pop3SessionReadsABigMessageWholeAndSeesTheServerClose)
{
    TrustedCa ca(dovecot->CaFile());
    auto socket = NewSocket();
    ASSERT_EQ(ConnectOutcome(*socket, "127.0.0.1", dovecot->Pop3sPort()), "");
    socket->ReadReply();
    socket->WriteLine("USER alice\r\n");
    socket->ReadReply();
    socket->WriteLine("PASS s3cret\r\n");
    ASSERT_TRUE(socket->ReadReply().starts_with("+OK")) << dovecot->LogText();
    socket->WriteLine("RETR 1\r\n");
    EXPECT_TRUE(socket->ReadReply().starts_with("+OK"));
    std::string body;
    for (std::string line = socket->ReadLine(); line != ".\r\n"; line = socket->ReadLine())
        body += line;
    EXPECT_TRUE(body == BigMessage()) << body.size() << " bytes: " << body.substr(0, 200);
    socket->WriteLine("QUIT\r\n");
    EXPECT_TRUE(socket->ReadReply().starts_with("+OK"));
    // The server ends the session after QUIT: the next reply read says so.
    EXPECT_THROW(socket->ReadReply(), ktException);
}

// SNI and the name check use the name given to Connect, never the address it
// resolved to (every name here resolves to 127.0.0.1).
TEST_F(SSLSocketPeer, CertificateMustNameTheConfiguredHost)
{
    DovecotPeer named({.certificateHost = "mail.example.test"});
    named.Start();
    TrustedCa ca(named.CaFile());

    struct Case {
        const char* host;
        bool accepted;
    };
    const Case cases[] = {
        {"mail.example.test", true},
        {"localhost", false},
        {"127.0.0.1", false},
        {"other.example.test", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        auto socket = NewSocket();
        const std::string outcome = ConnectOutcome(*socket, c.host, named.ImapsPort());
        if (c.accepted) {
            EXPECT_EQ(outcome, "") << named.LogText();
            EXPECT_TRUE(socket->ReadReply().starts_with("* OK"));
        } else {
            EXPECT_TRUE(StartsWithText(outcome, 5101)) << outcome;
            EXPECT_FALSE(socket->m_bConnected);
            EXPECT_THROW(socket->ReadReply(), ktException);
        }
    }
}

TEST_F(SSLSocketPeer, CertificateOfAnUntrustedCaIsRefused)
{
    DovecotPeer other; // its CA did not issue the shared server's certificate
    TrustedCa ca(other.CaFile());
    auto socket = NewSocket();
    const std::string outcome = ConnectOutcome(*socket, "localhost", dovecot->Pop3sPort());
    EXPECT_TRUE(StartsWithText(outcome, 5101)) << outcome;
    EXPECT_FALSE(socket->HasLine());
    EXPECT_FALSE(socket->m_bConnected);
}

// openssl s_server on a loopback port, limited to one protocol version.
class OneVersionServer {
public:
    OneVersionServer(const DovecotPeer& certificates, const std::string& versionFlag)
        : port_(PickFreeLoopbackPorts(1).front())
    {
        server_.Start({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port_), "-cert",
                       certificates.CertificateFile(), "-key", certificates.KeyFile(), versionFlag, "-www"},
                      (certificates.Folder() / ("s_server" + versionFlag + ".log")).string());
        if (!WaitForLoopbackPorts({port_}, 10s, [&] { return server_.Running(); }))
            throw std::runtime_error("openssl s_server " + versionFlag + " did not start");
    }
    unsigned Port() const { return port_; }

private:
    std::uint16_t port_;
    ChildProcess server_;
};

TEST_F(SSLSocketPeer, EachTlsChoiceOffersItsVersions)
{
    TrustedCa ca(dovecot->CaFile());
    OneVersionServer tls12(*dovecot, "-tls1_2");
    OneVersionServer tls13(*dovecot, "-tls1_3");

    struct Case {
        int choice;
        bool withTls12;
        bool withTls13;
    };
    const Case cases[] = {
        {0, true, true}, {1, false, true}, {2, true, true}, {3, true, true}, {4, true, true}, {5, true, true},
    };
    for (const Case& c : cases) {
        for (const auto& [server, expected] : {std::pair{&tls12, c.withTls12}, std::pair{&tls13, c.withTls13}}) {
            SCOPED_TRACE("choice " + std::to_string(c.choice) +
                         (server == &tls12 ? " against TLS 1.2" : " against TLS 1.3"));
            auto socket = NewSocket(*ktSSLSocket::OptionsForChoice(c.choice));
            const std::string outcome = ConnectOutcome(*socket, "localhost", server->Port());
            if (expected) {
                ASSERT_EQ(outcome, "");
                socket->WriteLine("GET / HTTP/1.0\r\n\r\n");
                EXPECT_TRUE(socket->ReadReply().starts_with("HTTP/1.0 200"));
            } else {
                EXPECT_TRUE(StartsWithText(outcome, 5100)) << outcome;
                EXPECT_FALSE(socket->m_bConnected);
            }
        }
    }
}

} // namespace

// The TLS line socket against real TLS servers: Dovecot's POP3S and IMAPS
// ports, and openssl s_server limited to one protocol version.

#include "common/ktException.h"
#include "common/ktFormat.h"
#include "common/ktSSLSocket.h"
#include "platform/eventloop/EventLoop.h"
#include "platform/net/HostResolver.h"
#include "tests/peers/DovecotPeer.h"
#include "tests/support/LineFlood.h"
#include "tests/support/Loopback.h"
#include "tests/support/Process.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <string>
#include <thread>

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

bool StartsWithText(const std::string& text, TextId id)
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
            EXPECT_TRUE(StartsWithText(outcome, TextId::CertificateRefused)) << outcome;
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
    EXPECT_TRUE(StartsWithText(outcome, TextId::CertificateRefused)) << outcome;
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
                EXPECT_TRUE(StartsWithText(outcome, TextId::HandshakeFailed)) << outcome;
                EXPECT_FALSE(socket->m_bConnected);
            }
        }
    }
}

// One TLS connection served by the test itself, with the test CA's
// certificate: the handshake runs on a thread while the client connects; after
// it, Write sends through the session from whichever thread holds it.
class TlsTestServer {
public:
    explicit TlsTestServer(const DovecotPeer& certificates) : context_(SSL_CTX_new(TLS_server_method()), SSL_CTX_free)
    {
        if (SSL_CTX_use_certificate_chain_file(context_.get(), certificates.CertificateFile().c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context_.get(), certificates.KeyFile().c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("test certificate not usable");
        handshake_ = std::thread([this] {
            connection_ = listener_.Accept();
            // Each write goes out at once, not after the client's delayed acknowledgement.
            const int on = 1;
            setsockopt(connection_.Fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            ssl_.reset(SSL_new(context_.get()));
            SSL_set_fd(ssl_.get(), connection_.Fd());
            accepted_ = SSL_accept(ssl_.get()) == 1;
        });
    }
    ~TlsTestServer()
    {
        Join();
        connection_.Close();
    }
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    unsigned Port() const { return listener_.Port(); }
    // Waits for the handshake; true when it succeeded.
    bool Join()
    {
        if (handshake_.joinable())
            handshake_.join();
        return accepted_;
    }
    bool Write(std::string_view bytes)
    {
        return SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size())) > 0;
    }

private:
    RawListener listener_;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_;
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl_{nullptr, SSL_free};
    RawConnection connection_;
    std::thread handshake_;
    bool accepted_ = false;
};

// The TLS socket frames and bounds its queue as the plain one does: a flood
// of short lines gives the first line at once, then waits in flow control.
TEST_F(SSLSocketPeer, FloodOfShortLinesIsTakenInBoundedSteps)
{
    TrustedCa ca(dovecot->CaFile());
    TlsTestServer server(*dovecot);
    auto socket = NewSocket();
    ASSERT_EQ(ConnectOutcome(*socket, "localhost", server.Port()), "");
    ASSERT_TRUE(server.Join());

    constexpr std::size_t kLinesPerWrite = 8192; // one TLS record of "\r\n" each
    constexpr std::size_t kWrites = 2048;        // 32 MiB, 16 Mi lines: more than the kernel buffers hold
    const std::string burst = BlankLines(kLinesPerWrite);
    std::atomic<std::size_t> written{0};
    std::thread flood([&] {
        for (std::size_t i = 0; i < kWrites && server.Write(burst); ++i)
            written += burst.size();
    });

    EXPECT_EQ(socket->ReadLine(), "\r\n");
    platform::SteadyClock real;
    ExpectQueueBoundedWhileUnread(platform::EventLoop::ForThisThread(), real, *socket);
    EXPECT_LT(written.load(), kWrites * burst.size()); // the server is held back

    const bool allBlank = ReadBlankLines(*socket, kWrites * kLinesPerWrite - 1);
    flood.join();
    EXPECT_TRUE(allBlank);
    EXPECT_EQ(socket->GetLineCount(), 0);
}

// ReadLine's cut-off flag over TLS: set only when the progress floor ends a
// read of text that never completes a line.
TEST_F(SSLSocketPeer, OnlyTheProgressFloorMarksReadLineCutOff)
{
    TrustedCa ca(dovecot->CaFile());
    TlsTestServer server(*dovecot);
    auto socket = NewSocket();
    ASSERT_EQ(ConnectOutcome(*socket, "localhost", server.Port()), "");
    ASSERT_TRUE(server.Join());

    platform::EventLoop& loop = platform::EventLoop::ForThisThread();
    platform::ManualClock clock{0, 20};
    struct ClockInUse {
        ClockInUse(platform::EventLoop& l, platform::Clock& c) : loop(l) { loop.SetClock(c); }
        ~ClockInUse() { loop.SetClock(platform::SystemClock()); }
        platform::EventLoop& loop;
    } inUse(loop, clock);
    socket->m_nTimeout = 60;
    socket->m_bReadCutOff = true;
    ASSERT_TRUE(server.Write("+OK\r\n"));
    EXPECT_EQ(socket->ReadLine(), "+OK\r\n");
    EXPECT_FALSE(socket->m_bReadCutOff);

    platform::Timer drip = loop.StartTimer(
        30000, [&] { server.Write("x"); }, 30000);
    EXPECT_EQ(socket->ReadLine(), "");
    EXPECT_TRUE(socket->m_bReadCutOff);
    drip.Cancel();

    // The bytes of the 120 s (the time-out plus a minute) that were cut off
    // stay, and the line goes on with them.
    ASSERT_TRUE(server.Write("\r\n"));
    EXPECT_TRUE(socket->ReadLine().starts_with("xxx"));
    EXPECT_FALSE(socket->m_bReadCutOff);
}

} // namespace

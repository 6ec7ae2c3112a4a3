/*
 * Exercises DovecotPeer, a mail server fixture, by speaking POP3, IMAP and TLS by hand to its
 * loopback ports. A blocking Connection class does CR LF line framing and POP3 dot-unstuffing;
 * tests use it to log in, list, fetch and delete mail put in through the fixture, then read the
 * mailbox back through the fixture. Further tests verify the served certificates with OpenSSL
 * against the fixture's CA file, check that two instances get distinct ports and leave no folder
 * or process once destroyed, that names which could leave the folder are refused, and that a
 * failed start names the missing key file.
 */
#include "tests/peers/DovecotPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

constexpr int kReceiveTimeoutSeconds = 10; // a silent server fails the test instead of hanging it

// A blocking loopback connection with CR LF line framing, enough to talk to
// the server by hand.
class Connection {
public:
    explicit Connection(std::uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        // SO_RCVTIMEO makes recv return -1 once the timeout passes, which ReadLine reports as
        // "<closed>", so a silent server ends the read.
        timeval timeout{kReceiveTimeoutSeconds, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        // Only the IPv4 loopback address is used; callers choose nothing but the port.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Connection() { close(fd_); }
    // Copying is deleted because two copies would close the same descriptor in their destructors.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool Connected() const { return connected_; }
    int Fd() const { return fd_; }

    void Send(const std::string& line)
    {
        std::string data = line + "\r\n";
        // MSG_NOSIGNAL keeps a peer that already hung up from raising SIGPIPE; a short send fails
        // the assertion, which returns from Send only, not from the calling test.
        ASSERT_EQ(send(fd_, data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size()));
    }

    // The next line without CR LF; "<closed>" when the server hung up.
    std::string ReadLine()
    {
        for (;;) {
            // Buffered lines are handed out before reading more; bytes after the CR LF stay in
            // buffer_ for the next call, so one recv carrying several lines is split correctly.
            std::size_t end = buffer_.find("\r\n");
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 2);
                return line;
            }
            char chunk[4096];
            ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
            // Zero is an orderly close and a negative value covers errors and the receive timeout;
            // any partial line stays in buffer_ unreturned.
            if (n <= 0)
                return "<closed>";
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Sends a command and returns the first line of the answer.
    std::string Command(const std::string& line)
    {
        Send(line);
        return ReadLine();
    }

    // A POP3 multi-line body up to the "." line, lines joined with CR LF.
    std::string ReadMultiline()
    {
        std::string body;
        // The lone "." line ends the body; a leading dot on any other line is dropped, so "..dot"
        // becomes ".dot". "<closed>" also ends the loop, so a dropped connection cannot loop
        // forever.
        for (std::string line = ReadLine(); line != "." && line != "<closed>"; line = ReadLine())
            body += (line.starts_with(".") ? line.substr(1) : line) + "\r\n";
        return body;
    }

private:
    int fd_;
    bool connected_ = false;
    std::string buffer_;
};

// Checks the greeting and the USER reply, then returns the raw PASS reply so each caller decides
// whether it expects success.
std::string Pop3Login(Connection& pop3, const std::string& user, const std::string& password)
{
    EXPECT_EQ(pop3.ReadLine().substr(0, 3), "+OK");
    EXPECT_EQ(pop3.Command("USER " + user).substr(0, 3), "+OK");
    return pop3.Command("PASS " + password);
}

void PrintLogOnFailure(const DovecotPeer& dovecot)
{
    // HasFailure covers only the current test, so the log is printed just for a test that already
    // failed.
    if (::testing::Test::HasFailure())
        std::cerr << "Dovecot log " << dovecot.LogFile() << ":\n" << dovecot.LogText();
}

// Process ids whose command line mentions `folder` (the master is started
// with the configuration file inside it).
std::vector<std::string> ProcessesUsing(const std::string& folder)
{
    std::vector<std::string> pids;
    // Entries that are not processes, or that vanish meanwhile, give an empty cmdline and never
    // match; arguments in cmdline are NUL-separated, so the folder is found inside any one of
    // them.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (cmdline.find(folder) != std::string::npos)
            pids.push_back(entry.path().filename().string());
    }
    return pids;
}

// kFirst has a body line starting with a dot, so the RETR check also covers the server's
// dot-stuffing and ReadMultiline's unstuffing.
const std::string kFirst = "From: a@example.test\r\nSubject: first\r\n\r\n.dot-stuffed line\r\nbody\r\n";
const std::string kSecond = "Subject: second\r\n\r\nput after start\r\n";

} // namespace

TEST(DovecotFixture, Pop3SeesPutMailAndDeletionsReachTheMailbox)
{
    DovecotPeer dovecot;
    const std::string password = "p:ss w\xC3\xB6rd"; // a colon and a space must survive the passwd-file
    dovecot.AddUser("alice", password);
    // Mail put before Start must be visible to the first session.
    dovecot.PutMessage("alice", kFirst);
    dovecot.Start();
    {
        Connection pop3(dovecot.Pop3Port());
        ASSERT_TRUE(pop3.Connected());
        ASSERT_EQ(Pop3Login(pop3, "alice", password).substr(0, 3), "+OK");
        // STAT gives the message count and total size in octets; the test expects the size to
        // equal the exact byte length put in, CR LF line ends included.
        EXPECT_EQ(pop3.Command("STAT"), "+OK 1 " + std::to_string(kFirst.size()));
        ASSERT_EQ(pop3.Command("RETR 1").substr(0, 3), "+OK");
        EXPECT_EQ(pop3.ReadMultiline(), kFirst);
        // Under POP3 a deletion takes effect at QUIT, which is why the second session sees only
        // kSecond.
        EXPECT_EQ(pop3.Command("DELE 1").substr(0, 3), "+OK");
        EXPECT_EQ(pop3.Command("QUIT").substr(0, 3), "+OK");
    }
    dovecot.PutMessage("alice", kSecond);
    {
        Connection pop3(dovecot.Pop3Port());
        ASSERT_EQ(Pop3Login(pop3, "alice", password).substr(0, 3), "+OK");
        EXPECT_EQ(pop3.Command("STAT"), "+OK 1 " + std::to_string(kSecond.size()));
        EXPECT_EQ(pop3.Command("QUIT").substr(0, 3), "+OK");
    }
    // Reading the store through the fixture confirms the deletion reached the mailbox; nothing was
    // sent, so Sent is expected empty.
    std::vector<StoredMessage> left = dovecot.Messages("alice");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].bytes, kSecond);
    EXPECT_TRUE(dovecot.Messages("alice", "Sent").empty());
    PrintLogOnFailure(dovecot);
}

TEST(DovecotFixture, ImapGreetsOffersStarttlsAndChecksPasswords)
{
    DovecotPeer dovecot;
    dovecot.AddUser("bob", "secret");
    dovecot.Start();
    dovecot.AddUser("carol", "later"); // users may come after the start

    Connection imap(dovecot.ImapPort());
    ASSERT_TRUE(imap.Connected());
    std::string greeting = imap.ReadLine();
    EXPECT_EQ(greeting.substr(0, 4), "* OK");
    EXPECT_NE(greeting.find("STARTTLS"), std::string::npos) << greeting;
    // A wrong password must draw a tagged NO; the quotes are the IMAP string form of the password.
    EXPECT_EQ(imap.Command("a LOGIN bob \"wrong\"").substr(0, 4), "a NO");
    EXPECT_EQ(imap.Command("b LOGIN carol \"later\"").substr(0, 4), "b OK");
    // LOGOUT answers with an untagged BYE first; the tagged completion after it is never read.
    EXPECT_EQ(imap.Command("c LOGOUT").substr(0, 5), "* BYE");
    PrintLogOnFailure(dovecot);
}

TEST(DovecotFixture, TlsPortsPresentACertificateTheTestCaVouchesFor)
{
    DovecotPeer standard;
    // Only certificateHost is set here; the other instance keeps its default, which the cases
    // below expect to cover localhost and 127.0.0.1.
    DovecotPeer otherHost({.certificateHost = "mail.example.test"});
    standard.Start();
    otherHost.Start();

    struct Case {
        const char* name;
        const DovecotPeer& peer;
        bool imap;
        const char* verifyAs;
        bool trusted;
    };
    const Case cases[] = {
        {"pop3s as localhost", standard, false, "localhost", true},
        {"imaps as 127.0.0.1", standard, true, "127.0.0.1", true},
        {"imaps as another name", standard, true, "mail.example.test", false},
        {"certificate for another name", otherHost, false, "localhost", false},
        {"certificate for its own name", otherHost, false, "mail.example.test", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
        ASSERT_EQ(SSL_CTX_load_verify_locations(context.get(), c.peer.CaFile().c_str(), nullptr), 1);
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
        std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
        in_addr ip{};
        // inet_pton decides the check: an address is matched with set1_ip_asc against IP entries
        // of the certificate, a name with SSL_set1_host.
        if (inet_pton(AF_INET, c.verifyAs, &ip) == 1)
            ASSERT_EQ(X509_VERIFY_PARAM_set1_ip_asc(param, c.verifyAs), 1);
        else
            ASSERT_EQ(SSL_set1_host(ssl.get(), c.verifyAs), 1);

        Connection tcp(c.imap ? c.peer.ImapsPort() : c.peer.Pop3sPort());
        ASSERT_TRUE(tcp.Connected());
        SSL_set_fd(ssl.get(), tcp.Fd());
        // With SSL_VERIFY_PEER a rejected certificate makes SSL_connect fail, so the handshake
        // result alone tells whether it was accepted; the verify error string explains a mismatch.
        bool handshake = SSL_connect(ssl.get()) == 1;
        EXPECT_EQ(handshake, c.trusted) << X509_verify_cert_error_string(SSL_get_verify_result(ssl.get()));
        if (handshake) {
            char greeting[256] = {};
            int n = SSL_read(ssl.get(), greeting, sizeof greeting - 1);
            ASSERT_GT(n, 0);
            // Three bytes are enough to tell an IMAP greeting from a POP3 one.
            EXPECT_EQ(std::string(greeting, 3), c.imap ? "* O" : "+OK");
        }
    }
    PrintLogOnFailure(standard);
    PrintLogOnFailure(otherHost);
}

TEST(DovecotFixture, InstancesRunSideBySideAndVanishWhenDestroyed)
{
    std::vector<std::string> folders;
    {
        DovecotPeer first;
        DovecotPeer second;
        first.Start();
        second.Start();
        std::vector<std::uint16_t> ports;
        for (const DovecotPeer* peer : {&first, &second}) {
            // All eight ports are collected; after sorting, unique returning end means no two
            // ports are equal.
            ports.insert(ports.end(), {peer->Pop3Port(), peer->ImapPort(), peer->Pop3sPort(), peer->ImapsPort()});
            folders.push_back(peer->Folder().string());
        }
        std::sort(ports.begin(), ports.end());
        EXPECT_EQ(std::unique(ports.begin(), ports.end()), ports.end());
        Connection pop3(second.Pop3Port());
        EXPECT_EQ(pop3.ReadLine().substr(0, 3), "+OK");

        // Stopped and started again, it serves again.
        first.Stop();
        EXPECT_FALSE(first.Running());
        // No process may still name the first folder in its command line once Stop returns.
        EXPECT_TRUE(ProcessesUsing(folders[0]).empty());
        first.Start();
        Connection imap(first.ImapPort());
        EXPECT_EQ(imap.ReadLine().substr(0, 4), "* OK");
        ASSERT_FALSE(ProcessesUsing(folders[0]).empty()); // the check below can see a running server
    }
    // Once both peers leave scope, their folders must be gone and no process may still name them.
    for (const std::string& folder : folders) {
        EXPECT_FALSE(std::filesystem::exists(folder));
        EXPECT_TRUE(ProcessesUsing(folder).empty()) << folder;
    }
}

TEST(DovecotFixture, RefusesNamesThatWouldLeaveTheFolder)
{
    DovecotPeer dovecot;
    // Each of these names must be refused with invalid_argument before anything is created for it.
    for (const char* name : {"", "../x", ".hidden", "a/b", "a b"})
        EXPECT_THROW(dovecot.AddUser(name, "pw"), std::invalid_argument) << name;
    dovecot.AddUser("dave", "pw");
    EXPECT_THROW(dovecot.Messages("dave", "../../etc"), std::invalid_argument);
    // A user never added is refused too, and so is a certificate host holding a newline.
    EXPECT_THROW(dovecot.PutMessage("nobody", "x"), std::invalid_argument);
    EXPECT_THROW(DovecotPeer({.certificateHost = "bad\nhost"}), std::invalid_argument);
}

TEST(DovecotFixture, FailedStartSaysWhy)
{
    DovecotPeer dovecot;
    // Removing the key before Start forces the failure; the exception text must name the file that
    // could not be used.
    std::filesystem::remove(dovecot.Folder() / "tls" / "server.key");
    try {
        dovecot.Start();
        ADD_FAILURE() << "started without its key";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("server.key"), std::string::npos) << e.what();
    }
    // A failed start must leave the peer not running.
    EXPECT_FALSE(dovecot.Running());
}

/*
 * A blocking TLS client for tests. Connect binds the given source address, connects to a loopback
 * port and completes a handshake without verifying the server's certificate. ReadSome adds
 * received bytes to received_ and waits at most one poll slice per call. ReadUntil and WaitClosed
 * loop over ReadSome until a deadline, and Take or TakeFront hand the buffer out. closed_ records
 * that the connection ended, so later reads return false at once.
 */
#include "tests/support/TlsTestClient.h"

#include "platform/net/TlsServerIdentity.h"

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Both handles start empty; the OpenSSL free functions given as deleters release them.
TlsTestClient::TlsTestClient() : context_(nullptr, SSL_CTX_free), ssl_(nullptr, SSL_free) {}

TlsTestClient::~TlsTestClient()
{
    Close();
}

void TlsTestClient::Close()
{
    ssl_.reset();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool TlsTestClient::Connect(unsigned port, const char* source)
{
    // A server that closes a connection at once (a refusal) must fail the
    // handshake's write, not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    // Binding before connect fixes the source address the server sees for this connection. On
    // failure the socket stays open until Close.
    if (fd_ < 0 || ::inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return false;
    // As the administration program: the short tail of a long write leaves at
    // once instead of waiting for the peer's delayed acknowledgement.
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    context_.reset(SSL_CTX_new(TLS_client_method()));
    if (!context_)
        return false;
    // SSL_VERIFY_NONE accepts any server certificate; PeerFingerprint then tells which certificate
    // the server presented.
    SSL_CTX_set_verify(context_.get(), SSL_VERIFY_NONE, nullptr);
    ssl_.reset(SSL_new(context_.get()));
    if (!ssl_ || SSL_set_fd(ssl_.get(), fd_) != 1)
        return false;
    const bool connected = SSL_connect(ssl_.get()) == 1;
    // Clears the thread's error queue so that a failed handshake leaves no errors for a later
    // OpenSSL call on this thread to read.
    ERR_clear_error();
    return connected;
}

std::string TlsTestClient::PeerFingerprint() const
{
    // The get1 call takes a reference that X509_free releases below. i2d_X509 allocates the DER
    // copy that OPENSSL_free releases.
    X509* cert = ssl_ ? SSL_get1_peer_certificate(ssl_.get()) : nullptr;
    if (cert == nullptr)
        return {};
    unsigned char* der = nullptr;
    const int length = i2d_X509(cert, &der);
    std::string fingerprint =
        length > 0 ? platform::CertificateFingerprint(der, static_cast<std::size_t>(length)) : std::string();
    OPENSSL_free(der);
    X509_free(cert);
    return fingerprint;
}

bool TlsTestClient::Send(std::string_view bytes)
{
    std::size_t sent = 0;
    const bool done = ssl_ && SSL_write_ex(ssl_.get(), bytes.data(), bytes.size(), &sent) == 1;
    ERR_clear_error();
    // A partial write counts as a failure.
    return done && sent == bytes.size();
}

bool TlsTestClient::ReadSome(int sliceMs)
{
    if (closed_ || !ssl_)
        return false;
    // Bytes OpenSSL has already decrypted do not show on the socket, so the poll is skipped while
    // some are pending.
    if (SSL_pending(ssl_.get()) == 0) {
        pollfd ready{fd_, POLLIN, 0};
        // A timeout or poll error returns true: nothing has arrived yet, but the connection is not
        // known to be closed.
        if (::poll(&ready, 1, sliceMs) <= 0)
            return true;
    }
    char buffer[16384];
    std::size_t got = 0;
    if (SSL_read_ex(ssl_.get(), buffer, sizeof buffer, &got) == 1) {
        received_.append(buffer, got);
        return true;
    }
    const int error = SSL_get_error(ssl_.get(), 0);
    ERR_clear_error();
    // WANT_READ occurs when a record has only partly arrived, so the caller simply tries again.
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
        return true;
    // Any other error, including the peer's close, marks the connection closed for good.
    closed_ = true;
    return false;
}

bool TlsTestClient::ReadUntil(const std::string& needle, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (received_.find(needle) == std::string::npos) {
        // Checks once more after the last read, since that read may have brought the needle.
        if (std::chrono::steady_clock::now() >= end || !ReadSome(20))
            return received_.find(needle) != std::string::npos;
    }
    return true;
}

bool TlsTestClient::WaitClosed(std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end)
        if (!ReadSome(20))
            return true;
    return false;
}

std::string TlsTestClient::Take()
{
    // A moved-from string is valid but unspecified, so clear makes sure the buffer is empty.
    std::string taken = std::move(received_);
    received_.clear();
    return taken;
}

std::string TlsTestClient::TakeFront(std::size_t count)
{
    // substr and erase clamp count to the buffer, so asking for more than is there gives all there
    // is.
    std::string front = received_.substr(0, count);
    received_.erase(0, count);
    return front;
}

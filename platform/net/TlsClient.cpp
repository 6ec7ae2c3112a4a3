/*
 * Wraps an OpenSSL session whose custom BIO moves ciphertext through an AsyncSocket's Send and
 * Receive, so a socket EWOULDBLOCK becomes OpenSSL's retry state and then TlsStatus::WouldBlock.
 * One of three Prepare calls must run first: a verifying client, a pinned client without chain
 * checks, or a server using a TlsServerIdentity's context. Handshake, Read and Write then advance
 * the session, and every failure is classified once by Fail into failure_. After that, failed_
 * blocks further use.
 */
#include "platform/net/TlsClient.h"

#include "platform/files/Files.h"
#include "platform/net/AsyncSocket.h"
#include "platform/net/TlsServerIdentity.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace platform {
namespace {

AsyncSocket& SocketOf(BIO* bio)
{
    // The BIO's data is the raw socket pointer set in MakeSession, so the socket must outlive the
    // session.
    return *static_cast<AsyncSocket*>(BIO_get_data(bio));
}

// The session's bytes go through the socket's Send and Receive, which also arm
// the socket's next notification.
int BioWrite(BIO* bio, const char* data, int length)
{
    BIO_clear_retry_flags(bio);
    AsyncSocket& socket = SocketOf(bio);
    const int sent = socket.Send(data, static_cast<std::size_t>(length));
    // The retry flag makes SSL_get_error report WANT_WRITE instead of a hard failure; other
    // negative results stay failures.
    if (sent < 0 && socket.LastError() == EWOULDBLOCK)
        BIO_set_retry_write(bio);
    return sent;
}

int BioRead(BIO* bio, char* buffer, int length)
{
    BIO_clear_retry_flags(bio);
    AsyncSocket& socket = SocketOf(bio);
    const int got = socket.Receive(buffer, static_cast<std::size_t>(length));
    // Same as for writes: EWOULDBLOCK marks a retryable read, which Fail maps to WouldBlock.
    if (got < 0 && socket.LastError() == EWOULDBLOCK)
        BIO_set_retry_read(bio);
    return got;
}

long BioControl(BIO*, int command, long, void*)
{
    // OpenSSL flushes the BIO after writing records, and answering 1 lets that flush succeed;
    // every other control is refused.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int BioCreate(BIO* bio)
{
    // A BIO that is not marked initialised is refused by read and write.
    BIO_set_init(bio, 1);
    return 1;
}

struct BioMethodFree {
    void operator()(BIO_METHOD* method) const { BIO_meth_free(method); }
};

const BIO_METHOD* SocketBioMethod()
{
    // Built once for the process on first use; when BIO_meth_new fails this stays null, and
    // MakeSession reports that as a setup failure.
    static const std::unique_ptr<BIO_METHOD, BioMethodFree> method = [] {
        std::unique_ptr<BIO_METHOD, BioMethodFree> made(
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "async socket"));
        if (made) {
            BIO_meth_set_write(made.get(), BioWrite);
            BIO_meth_set_read(made.get(), BioRead);
            BIO_meth_set_ctrl(made.get(), BioControl);
            BIO_meth_set_create(made.get(), BioCreate);
        }
        return made;
    }();
    return method.get();
}

int OpenSslVersion(TlsVersion version)
{
    switch (version) {
    case TlsVersion::Tls1_0:
        return TLS1_VERSION;
    case TlsVersion::Tls1_1:
        return TLS1_1_VERSION;
    case TlsVersion::Tls1_2:
        return TLS1_2_VERSION;
    case TlsVersion::Tls1_3:
        return TLS1_3_VERSION;
    }
    // Reached only for a value outside the enum.
    return 0;
}

bool IsDottedIPv4(const std::string& host)
{
    in_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1;
}

// OpenSSL's reason for the newest error of the thread, "" when there is none.
std::string LastOpenSslError()
{
    // Peeks without clearing, so callers decide when the queue is emptied.
    const unsigned long code = ERR_peek_last_error();
    if (code == 0)
        return {};
    const char* reason = ERR_reason_error_string(code);
    if (reason != nullptr)
        return reason;
    // Used when OpenSSL has no reason text for the code, giving the full formatted error string
    // instead.
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

} // namespace

void TlsClient::ContextFree::operator()(ssl_ctx_st* context) const
{
    SSL_CTX_free(context);
}

void TlsClient::SessionFree::operator()(ssl_st* session) const
{
    SSL_free(session);
}

TlsClient::TlsClient() = default;
TlsClient::~TlsClient() = default;
TlsClient::TlsClient(TlsClient&& other) noexcept = default;
TlsClient& TlsClient::operator=(TlsClient&& other) noexcept = default;

bool TlsClient::FailPrepare(const std::string& what)
{
    // The reason is taken before the queue is cleared, and the clear keeps it from being blamed on
    // a later call.
    const std::string reason = LastOpenSslError();
    ERR_clear_error();
    failure_ = {TlsError::Setup, reason.empty() ? what : what + " (" + reason + ")"};
    failed_ = true;
    // The session goes before its context, leaving IsPrepared false after any failed Prepare.
    ssl_.reset();
    context_.reset();
    return false;
}

bool TlsClient::MakeSession(ssl_ctx_st* context, AsyncSocket& socket, bool client)
{
    ssl_.reset(SSL_new(context));
    const BIO_METHOD* method = SocketBioMethod();
    BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
    if (!ssl_ || bio == nullptr) {
        // Frees only a BIO that was made but not yet handed to a session; a null BIO is ignored.
        BIO_free(bio);
        return FailPrepare("cannot create a TLS session");
    }
    BIO_set_data(bio, &socket);
    // One BIO serves both directions, so a single SSL_free releases it.
    SSL_set_bio(ssl_.get(), bio, bio); // the session owns the BIO from here
    if (client)
        SSL_set_connect_state(ssl_.get());
    else
        SSL_set_accept_state(ssl_.get());
    return true;
}

bool TlsClient::Prepare(const std::string& host, TlsVersionRange versions, AsyncSocket& socket)
{
    *this = TlsClient();
    ERR_clear_error();
    if (host.empty())
        return FailPrepare("no host name");
    context_.reset(SSL_CTX_new(TLS_client_method()));
    if (!context_)
        return FailPrepare("cannot create a TLS context");
    SSL_CTX* context = context_.get();
    if (SSL_CTX_set_default_verify_paths(context) != 1)
        return FailPrepare("cannot load the trusted certificates");
    // Without a verify callback a failed chain check aborts the handshake, and Fail then reports
    // it as a Certificate error from SSL_get_verify_result.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // An EOF without close_notify then surfaces as SSL_ERROR_ZERO_RETURN, which Fail reads as
    // Closed once the handshake is done.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // Partial writes let Write report fewer bytes sent, and the moving buffer lets a retry after
    // WouldBlock pass the same bytes from a different address.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (SSL_CTX_set_min_proto_version(context, OpenSslVersion(versions.lowest)) != 1 ||
        SSL_CTX_set_max_proto_version(context, OpenSslVersion(versions.highest)) != 1)
        return FailPrepare("unusable protocol versions");

    if (!MakeSession(context, socket, true))
        return false;

    X509_VERIFY_PARAM* check = SSL_get0_param(ssl_.get());
    // A name such as w*.example.com in the certificate is then never matched.
    X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (IsDottedIPv4(host)) {
        // An address is never sent as SNI; the certificate must list it.
        if (X509_VERIFY_PARAM_set1_ip_asc(check, host.c_str()) != 1)
            return FailPrepare("unusable host address");
    } else if (SSL_set_tlsext_host_name(ssl_.get(), host.c_str()) != 1 ||
               SSL_set1_host(ssl_.get(), host.c_str()) != 1) {
        return FailPrepare("unusable host name");
    }
    // Set only on success, so Fail can read the socket's errno only for a prepared session.
    socket_ = &socket;
    return true;
}

bool TlsClient::PreparePinned(AsyncSocket& socket)
{
    *this = TlsClient();
    ERR_clear_error();
    context_.reset(SSL_CTX_new(TLS_client_method()));
    if (!context_)
        return FailPrepare("cannot create a TLS context");
    SSL_CTX* context = context_.get();
    // The chain is not checked: the caller compares the fingerprint.
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // TLS 1.2 is the floor, with the same cipher list the server context in TlsServerIdentity
    // uses.
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_cipher_list(context, kAdminCipherList) != 1)
        return FailPrepare("unusable protocol versions or ciphers");
    if (!MakeSession(context, socket, true))
        return false;
    socket_ = &socket;
    return true;
}

bool TlsClient::PrepareServer(const TlsServerIdentity& identity, AsyncSocket& socket)
{
    *this = TlsClient();
    ERR_clear_error();
    if (!identity.Ready())
        return FailPrepare("no server certificate");
    // The context belongs to the identity, so context_ stays empty here. That context sets no
    // verify mode, so the client is not asked for a certificate.
    if (!MakeSession(identity.Context(), socket, false))
        return false;
    socket_ = &socket;
    return true;
}

TlsStatus TlsClient::Fail(int result)
{
    const int error = SSL_get_error(ssl_.get(), result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        ERR_clear_error();
        return TlsStatus::WouldBlock;
    }
    // A clean close during the handshake is not a close but a failure.
    if (error == SSL_ERROR_ZERO_RETURN && handshakeDone_) {
        ERR_clear_error();
        return TlsStatus::Closed;
    }
    failed_ = true;
    // Checked first, so a rejected certificate is reported as such even when OpenSSL also queued a
    // generic handshake error.
    const long verified = SSL_get_verify_result(ssl_.get());
    if (verified != X509_V_OK) {
        failure_ = {TlsError::Certificate, X509_verify_cert_error_string(verified)};
    } else if (std::string reason = LastOpenSslError(); !reason.empty()) {
        failure_ = {TlsError::Protocol, std::move(reason)};
    } else if (error == SSL_ERROR_SYSCALL && socket_ != nullptr && socket_->LastError() != 0) {
        failure_ = {TlsError::Connection, ErrnoText(socket_->LastError()), socket_->LastError()};
    } else {
        failure_ = {TlsError::Connection, "the server closed the connection"};
    }
    ERR_clear_error();
    return TlsStatus::Failed;
}

TlsStatus TlsClient::Handshake()
{
    if (!ssl_ || failed_) {
        if (failure_)
            failure_ = {TlsError::Setup, "no TLS session"};
        return TlsStatus::Failed;
    }
    // Once done, the handshake is not repeated, which lets Read and Write call Handshake on every
    // use.
    if (handshakeDone_)
        return TlsStatus::Done;
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl_.get());
    if (result == 1) {
        handshakeDone_ = true;
        return TlsStatus::Done;
    }
    return Fail(result);
}

TlsStatus TlsClient::Read(void* buffer, std::size_t length, std::size_t& got)
{
    if (const TlsStatus status = Handshake(); status != TlsStatus::Done)
        return status;
    ERR_clear_error();
    if (SSL_read_ex(ssl_.get(), buffer, length, &got) == 1)
        return TlsStatus::Done;
    // The _ex calls return 0 on failure, and 0 is the value SSL_get_error expects for that case.
    return Fail(0);
}

TlsStatus TlsClient::Write(const void* data, std::size_t length, std::size_t& sent)
{
    if (const TlsStatus status = Handshake(); status != TlsStatus::Done)
        return status;
    sent = 0;
    // An empty write returns Done with sent 0 without touching the session.
    if (length == 0)
        return TlsStatus::Done;
    ERR_clear_error();
    if (SSL_write_ex(ssl_.get(), data, length, &sent) == 1)
        return TlsStatus::Done;
    return Fail(0);
}

void TlsClient::Shutdown()
{
    // shutDown_ makes repeated calls send the close alert only once.
    if (!ssl_ || !handshakeDone_ || failed_ || shutDown_)
        return;
    shutDown_ = true;
    ERR_clear_error();
    SSL_shutdown(ssl_.get());
    // The result is ignored and the queue emptied, so a failed alert leaves no error behind for
    // later reports.
    ERR_clear_error();
}

std::string TlsClient::Protocol() const
{
    return ssl_ && handshakeDone_ ? SSL_get_version(ssl_.get()) : "";
}

std::string TlsClient::PeerFingerprint() const
{
    if (!ssl_ || !handshakeDone_)
        return {};
    // get0 adds no reference, so the certificate is not freed here.
    X509* certificate = SSL_get0_peer_certificate(ssl_.get());
    if (certificate == nullptr)
        return {};
    unsigned char* der = nullptr;
    // With der null, i2d_X509 allocates the buffer, which OPENSSL_free releases below.
    const int length = i2d_X509(certificate, &der);
    if (length <= 0)
        return {};
    std::string fingerprint = CertificateFingerprint(der, static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return fingerprint;
}

} // namespace platform

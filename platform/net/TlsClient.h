#pragma once
// The TLS layer of an AsyncSocket: a client session over OpenSSL 3 that
// encrypts what the socket sends and decrypts what it receives. The session
// moves its bytes through the socket's own Send and Receive, so the socket's
// notifications keep working while the session waits for data.
//
// Hostile input: every byte from the server, its certificate chain included,
// is parsed by OpenSSL. The chain must verify against the default trust store
// (OpenSSL's SSL_CERT_FILE and SSL_CERT_DIR, else the system's), and the
// certificate must name the host the caller asked for: a host name is sent as
// SNI and matched against the certificate's names, a dotted IPv4 address
// against its addresses. The address the socket connects to plays no part.
//
// The same session also serves the accepting end of a connection
// (PrepareServer): it then proves itself with a TlsServerIdentity and asks the
// client for no certificate.
//
// Failures are values: TlsStatus::Failed, and Failure() (platform/Status.h)
// says what failed, in OpenSSL's words (never any transferred data).
//
// Threads: a session belongs to the thread of its socket.

#include "platform/Status.h"

#include <cstddef>
#include <memory>
#include <string>

struct ssl_st;
struct ssl_ctx_st;

namespace platform {

class AsyncSocket;
class TlsServerIdentity;

enum class TlsVersion { Tls1_0, Tls1_1, Tls1_2, Tls1_3 };

// The protocol versions a client offers, both ends included.
struct TlsVersionRange {
    TlsVersion lowest = TlsVersion::Tls1_0;
    TlsVersion highest = TlsVersion::Tls1_3;
    friend bool operator==(const TlsVersionRange&, const TlsVersionRange&) = default;
};

enum class TlsStatus {
    Done,       // the handshake is complete, or bytes were moved
    WouldBlock, // the socket must become readable or writable first
    Closed,     // the server ended the session
    Failed,     // see Failure()
};

// What failed in a session.
enum class TlsError {
    None,
    Setup,       // the session could not be prepared (trust store, versions, host name)
    Certificate, // the server's certificate was not accepted
    Protocol,    // OpenSSL refused the peer's handshake or records
    Connection,  // the connection failed or closed under the session (errno when known)
};
// Only a broken connection may go better on another try.
inline bool IsTemporary(TlsError error)
{
    return error == TlsError::Connection;
}
using TlsFailure = Status<TlsError>;

// Move-only owner of one session (SSL) and its context (SSL_CTX).
class TlsClient {
public:
    TlsClient();
    ~TlsClient();
    TlsClient(TlsClient&& other) noexcept;
    TlsClient& operator=(TlsClient&& other) noexcept;

    // Prepares a client session for `host` offering `versions`, over `socket`,
    // which must outlive the session. False with Failure() when the trust
    // store, the versions or the host name cannot be used.
    bool Prepare(const std::string& host, TlsVersionRange versions, AsyncSocket& socket);
    // Prepares a client session (TLS 1.2 and later) that does not check the
    // server's certificate against the trust store: for a server that proves
    // itself with a self-signed certificate. The caller must compare
    // PeerFingerprint() with the fingerprint it trusts before it sends anything
    // secret over the session. False with Failure() when it cannot be made.
    bool PreparePinned(AsyncSocket& socket);
    // Prepares the server end of an accepted connection on `socket` with
    // `identity`; both must outlive the session. False with Failure().
    bool PrepareServer(const TlsServerIdentity& identity, AsyncSocket& socket);
    bool IsPrepared() const { return ssl_ != nullptr; }

    // Advances the handshake as far as the socket allows.
    TlsStatus Handshake();
    bool HandshakeDone() const { return handshakeDone_; }

    // Decrypted bytes into `buffer`; `got` is set when the result is Done. A
    // server that closes without the close alert reads as Closed: the line
    // protocols over this layer frame their own ends.
    TlsStatus Read(void* buffer, std::size_t length, std::size_t& got);
    // Encrypts and sends from `data`; `sent` (set when Done) may be less than
    // `length`. After WouldBlock, call again with the same remaining bytes.
    TlsStatus Write(const void* data, std::size_t length, std::size_t& sent);

    // Sends the close alert once, without waiting for the answer; nothing after
    // a failure or before the handshake finished.
    void Shutdown();

    // Why the session failed; a success status while it has not.
    const TlsFailure& Failure() const { return failure_; }
    // The negotiated protocol ("TLSv1.3"), "" before the handshake.
    std::string Protocol() const;
    // The SHA-256 fingerprint of the server's certificate (the form of
    // TlsServerIdentity::Fingerprint), "" before the handshake.
    std::string PeerFingerprint() const;

private:
    struct ContextFree {
        void operator()(ssl_ctx_st* context) const;
    };
    struct SessionFree {
        void operator()(ssl_st* session) const;
    };

    TlsStatus Fail(int result);
    bool FailPrepare(const std::string& what);
    // Makes the session over `context` that reads and writes through
    // `socket`, as the client or the server side; false (the failure noted)
    // when it cannot be made.
    bool MakeSession(ssl_ctx_st* context, AsyncSocket& socket, bool client);

    std::unique_ptr<ssl_ctx_st, ContextFree> context_;
    std::unique_ptr<ssl_st, SessionFree> ssl_;
    AsyncSocket* socket_ = nullptr;
    bool handshakeDone_ = false;
    bool failed_ = false;
    bool shutDown_ = false;
    TlsFailure failure_;
};

} // namespace platform

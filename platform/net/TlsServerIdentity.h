#pragma once
// The key and self-signed certificate with which a TLS server proves itself,
// and the OpenSSL server context built from them.
//
// LoadOrCreate reads "<name>-key.pem" and "<name>-cert.pem" from a folder;
// when neither exists it makes an EC P-256 key and a self-signed certificate
// for the given common name (valid kValidDays), and writes both atomically
// with mode 0600. A pair that exists but cannot be read or does not match is
// an error, never silently replaced: clients remember the certificate, so a
// new one would look like an attack to them.
//
// Clients cannot verify a self-signed certificate by a CA; they compare its
// SHA-256 fingerprint (Fingerprint) with the one they trusted before.
//
// Threads: build on one thread; the context may then be shared by sessions of
// that thread.

#include "platform/Status.h"

#include <memory>
#include <string>

struct ssl_ctx_st;

namespace platform {

// The TLS 1.2 suites of the administration connection, both ends: AEAD
// ciphers with forward secrecy only (TLS 1.3 offers nothing else anyway).
inline constexpr const char* kAdminCipherList = "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL";

// What kept the pair from being loaded or made.
enum class TlsIdentityFailure {
    None,
    Make,     // the key and certificate could not be made or encoded
    Write,    // a file of a new pair could not be written (errno)
    Read,     // a file of the pair could not be read, for example one of the two is missing (errno)
    Damaged,  // a file is empty or holds no key or certificate
    Unusable, // the key and certificate do not belong together or cannot serve TLS
};
// None of these passes by waiting: the files or the library must change first.
inline bool IsTemporary(TlsIdentityFailure)
{
    return false;
}
using TlsIdentityStatus = Status<TlsIdentityFailure>;

class TlsServerIdentity {
public:
    static constexpr int kValidDays = 3650;

    TlsServerIdentity();
    ~TlsServerIdentity();
    TlsServerIdentity(const TlsServerIdentity&) = delete;
    TlsServerIdentity& operator=(const TlsServerIdentity&) = delete;

    // Loads the pair `folder`/`name`-key.pem and -cert.pem, creating it for
    // `commonName` when neither file exists. A failure says what failed.
    TlsIdentityStatus LoadOrCreate(const std::string& folder, const std::string& name, const std::string& commonName);

    bool Ready() const { return context_ != nullptr; }
    // The server context (TLS 1.2 and later); null until LoadOrCreate succeeded.
    ssl_ctx_st* Context() const { return context_.get(); }
    // SHA-256 of the certificate (DER), upper-case hex pairs joined by ':'.
    const std::string& Fingerprint() const { return fingerprint_; }
    // True when the pair was made by the last LoadOrCreate.
    bool Created() const { return created_; }

private:
    struct ContextFree {
        void operator()(ssl_ctx_st* context) const;
    };
    std::unique_ptr<ssl_ctx_st, ContextFree> context_;
    std::string fingerprint_;
    bool created_ = false;
};

// The SHA-256 fingerprint of a DER-encoded certificate, in the form of
// TlsServerIdentity::Fingerprint.
std::string CertificateFingerprint(const unsigned char* der, std::size_t length);

// The fingerprint for people to compare: groups of eight bytes
// ("AB:CD:EF:01:23:45:67:89"), `between` between two groups, so a line
// breaks only between groups.
std::string FingerprintInGroups(const std::string& fingerprint, char between);

} // namespace platform

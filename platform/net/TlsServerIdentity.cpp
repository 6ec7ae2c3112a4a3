/*
 * Loads a server's TLS key and self-signed certificate from folder/name-key.pem and
 * folder/name-cert.pem, creating both first when neither file exists. It then builds the server
 * SSL_CTX from them and keeps the certificate's SHA-256 fingerprint for clients to pin. New pairs
 * use a P-256 key, a random 127-bit serial and kValidDays of validity. They are written key first,
 * with owner-only permissions, through ReplaceFileAtomically.
 */
#include "platform/net/TlsServerIdentity.h"

#include "platform/files/Files.h"

#include <cstdio>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

namespace platform {
namespace {

// The size limit passed to ReadWholeFile for each PEM file.
constexpr std::size_t kMaxPemBytes = 64 * 1024;
// Owner read and write only, for both files of the pair.
constexpr unsigned kSecretMode = 0600;

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

std::string OpenSslReason()
{
    // Unlike TlsClient's reader, this one clears the queue, so each failure message names only its
    // own error.
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0)
        return "unknown OpenSSL failure";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

bool Exists(const std::string& path)
{
    struct stat info {};
    // lstat counts a dangling symlink as present, so such a path is never written over by
    // CreatePair.
    return ::lstat(path.c_str(), &info) == 0;
}

KeyPtr MakeKey()
{
    return KeyPtr(EVP_EC_gen("P-256"));
}

CertPtr MakeCertificate(EVP_PKEY* key, const std::string& commonName)
{
    CertPtr cert(X509_new());
    if (!cert)
        return nullptr;
    // Zero-based, so 2 means an X.509 v3 certificate.
    X509_set_version(cert.get(), 2);
    // A random serial, so a remade certificate never repeats an old one's.
    unsigned char serial[16];
    BIGNUM* number = nullptr;
    if (RAND_bytes(serial, sizeof serial) != 1 || (number = BN_bin2bn(serial, sizeof serial, nullptr)) == nullptr)
        return nullptr;
    // With the top bit of the 128 random bits cleared, the serial is positive and encodes in 16
    // octets with no leading zero byte.
    BN_clear_bit(number, 127);
    const bool serialSet = BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get())) != nullptr;
    BN_free(number);
    // Valid from now for kValidDays days, counted in seconds; for example, 365 days gives
    // 31536000.
    if (!serialSet || X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * TlsServerIdentity::kValidDays) == nullptr ||
        X509_set_pubkey(cert.get(), key) != 1)
        return nullptr;
    X509_NAME* name = X509_get_subject_name(cert.get());
    // An empty name becomes localhost, and a longer name is cut to 64 bytes, the upper bound for a
    // common name.
    const std::string cn = commonName.empty() ? std::string("localhost") : commonName.substr(0, 64);
    if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                                   -1, 0) != 1 ||
        X509_set_issuer_name(cert.get(), name) != 1 || X509_sign(cert.get(), key, EVP_sha256()) == 0)
        return nullptr;
    return cert;
}

std::string BioText(BIO* bio)
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // A failed or empty BIO yields an empty string rather than a read through a null pointer.
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

TlsIdentityStatus WriteSecret(const std::string& path, const std::string& pem)
{
    if (const ReplaceResult written = ReplaceFileAtomically(path, pem, kSecretMode); !written)
        return {TlsIdentityFailure::Write, path + ": " + written.text, written.error};
    return {};
}

TlsIdentityStatus CreatePair(const std::string& keyPath, const std::string& certPath, const std::string& commonName)
{
    const KeyPtr key = MakeKey();
    const CertPtr cert = key ? MakeCertificate(key.get(), commonName) : nullptr;
    if (!cert)
        return {TlsIdentityFailure::Make, "cannot make the key and certificate: " + OpenSslReason()};
    const BioPtr keyBio(BIO_new(BIO_s_mem()));
    const BioPtr certBio(BIO_new(BIO_s_mem()));
    // Both are encoded in memory before any file is touched, so an encoding failure writes
    // nothing.
    if (!keyBio || !certBio ||
        PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        PEM_write_bio_X509(certBio.get(), cert.get()) != 1)
        return {TlsIdentityFailure::Make, "cannot encode the key and certificate: " + OpenSslReason()};
    // The key first: a certificate without its key is useless, a key without
    // its certificate is remade next time.
    if (TlsIdentityStatus written = WriteSecret(keyPath, BioText(keyBio.get())); !written)
        return written;
    return WriteSecret(certPath, BioText(certBio.get()));
}

// The PEM text of `path`; a failure when it cannot be read or is empty.
Result<std::string, TlsIdentityFailure> ReadPemText(const std::string& path)
{
    std::string pem;
    // A read failure keeps the file's errno; an empty file is classed as Damaged, not as a read
    // error.
    if (const FileStatus read = ReadWholeFile(path, pem, kMaxPemBytes); !read)
        return TlsIdentityStatus{TlsIdentityFailure::Read, path + ": " + read.text, read.error};
    if (pem.empty())
        return TlsIdentityStatus{TlsIdentityFailure::Damaged, path + ": empty file"};
    return pem;
}

// The key in `path`; a failure when there is none.
Result<KeyPtr, TlsIdentityFailure> ReadKey(const std::string& path)
{
    const Result<std::string, TlsIdentityFailure> pem = ReadPemText(path);
    if (!pem)
        return pem.error();
    const BioPtr bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
    KeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key)
        return TlsIdentityStatus{TlsIdentityFailure::Damaged, path + ": " + OpenSslReason()};
    return key;
}

// The certificate in `path`; a failure when there is none.
Result<CertPtr, TlsIdentityFailure> ReadCertificate(const std::string& path)
{
    const Result<std::string, TlsIdentityFailure> pem = ReadPemText(path);
    if (!pem)
        return pem.error();
    const BioPtr bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
    CertPtr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!cert)
        return TlsIdentityStatus{TlsIdentityFailure::Damaged, path + ": " + OpenSslReason()};
    return cert;
}

} // namespace

void TlsServerIdentity::ContextFree::operator()(ssl_ctx_st* context) const
{
    SSL_CTX_free(context);
}

TlsServerIdentity::TlsServerIdentity() = default;
TlsServerIdentity::~TlsServerIdentity() = default;

// Splits a colon-separated fingerprint into groups of eight bytes, dropping each group's trailing
// colon. A 32-byte SHA-256 fingerprint is 95 characters, so it gives three groups of 23 characters
// and a last group of 23.
std::string FingerprintInGroups(const std::string& fingerprint, char between)
{
    // Eight bytes: two hex digits each and a colon between them.
    constexpr std::size_t kGroup = 8 * 3;
    std::string grouped;
    for (std::size_t at = 0; at < fingerprint.size(); at += kGroup) {
        std::string group = fingerprint.substr(at, kGroup);
        if (group.ends_with(':'))
            group.pop_back();
        if (!grouped.empty())
            grouped += between;
        grouped += group;
    }
    return grouped;
}

std::string CertificateFingerprint(const unsigned char* der, std::size_t length)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(der, length, digest, &size, EVP_sha256(), nullptr) != 1)
        return {};
    // Upper-case hex with colons between bytes, so byte 0x3F becomes 3F and 32 bytes give 95
    // characters.
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        if (i != 0)
            text += ':';
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

TlsIdentityStatus TlsServerIdentity::LoadOrCreate(const std::string& folder, const std::string& name,
                                                  const std::string& commonName)
{
    // Cleared first, so a failed call leaves the identity empty instead of holding the previous
    // pair.
    context_.reset();
    fingerprint_.clear();
    created_ = false;
    ERR_clear_error();
    const std::string keyPath = folder + "/" + name + "-key.pem";
    const std::string certPath = folder + "/" + name + "-cert.pem";
    // A new pair is made only when both files are missing; when just one exists, its partner fails
    // in ReadKey or ReadCertificate and nothing is overwritten.
    if (!Exists(keyPath) && !Exists(certPath)) {
        if (TlsIdentityStatus made = CreatePair(keyPath, certPath, commonName); !made)
            return made;
        created_ = true;
    }
    const Result<KeyPtr, TlsIdentityFailure> key = ReadKey(keyPath);
    if (!key)
        return key.error();
    const Result<CertPtr, TlsIdentityFailure> cert = ReadCertificate(certPath);
    if (!cert)
        return cert.error();

    std::unique_ptr<ssl_ctx_st, ContextFree> context(SSL_CTX_new(TLS_server_method()));
    // SSL_CTX_check_private_key rejects a key that does not match the certificate's public key, as
    // after only one file was replaced.
    if (!context || SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_cipher_list(context.get(), kAdminCipherList) != 1 ||
        SSL_CTX_use_certificate(context.get(), cert->get()) != 1 ||
        SSL_CTX_use_PrivateKey(context.get(), key->get()) != 1 || SSL_CTX_check_private_key(context.get()) != 1)
        return {TlsIdentityFailure::Unusable,
                "the key and certificate in " + folder + " cannot be used: " + OpenSslReason()};
    // Renegotiation is refused, and an EOF without close_notify is reported as a clean end,
    // matching the client side.
    SSL_CTX_set_options(context.get(), SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_mode(context.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

    unsigned char* der = nullptr;
    const int length = i2d_X509(cert->get(), &der);
    if (length <= 0)
        return {TlsIdentityFailure::Make, "cannot encode the certificate: " + OpenSslReason()};
    // The same function TlsClient::PeerFingerprint uses, so a client's pinned value and this one
    // compare equal as strings.
    fingerprint_ = CertificateFingerprint(der, static_cast<std::size_t>(length));
    OPENSSL_free(der);
    // The context is kept only after every step succeeded.
    context_ = std::move(context);
    return {};
}

} // namespace platform

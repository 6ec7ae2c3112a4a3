/*
 * Wraps an OpenSSL digest context for SHA-256: the constructor creates and initializes it, Update
 * feeds it bytes, and HexDigest finalizes it and writes the result as hex. The context sits in the
 * private Context struct, so the header needs no OpenSSL types. Every failing library call throws
 * through Failed. Sha256Hex runs the three steps for one buffer.
 */
#include "platform/crypto/Sha256.h"

#include <array>
#include <openssl/evp.h>
#include <stdexcept>

namespace platform {

struct Sha256::Context {
    struct Free {
        void operator()(EVP_MD_CTX* owned) const { EVP_MD_CTX_free(owned); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> context{EVP_MD_CTX_new()};
};

namespace {

[[noreturn]] void Failed()
{
    throw std::runtime_error("SHA-256 digest failed");
}

} // namespace

Sha256::Sha256() : m_Context(std::make_unique<Context>())
{
    if (!m_Context->context || EVP_DigestInit_ex(m_Context->context.get(), EVP_sha256(), nullptr) != 1)
        Failed();
}

// Defined here, where Context is complete, as std::unique_ptr<Context> requires for destruction.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::Update(std::string_view bytes)
{
    if (EVP_DigestUpdate(m_Context->context.get(), bytes.data(), bytes.size()) != 1)
        Failed();
}

std::string Sha256::HexDigest()
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    // A SHA-256 digest is 32 bytes, so any other size from the library counts as a failure.
    if (EVP_DigestFinal_ex(m_Context->context.get(), digest.data(), &size) != 1 || size * 2 != kHexDigits)
        Failed();
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(kHexDigits);
    for (unsigned int i = 0; i < size; ++i) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 15];
    }
    return hex;
}

std::string Sha256Hex(std::string_view bytes)
{
    Sha256 digest;
    digest.Update(bytes);
    return digest.HexDigest();
}

} // namespace platform

#pragma once
// SHA-256 digests (OpenSSL's libcrypto) of texts given piece by piece, as
// lower-case hex: names for texts that are too long or too loose to keep as
// they are (an over-long UID, the header block of a mail).
//
// Throws std::runtime_error when the library cannot make a digest (no memory,
// no provider of the algorithm): a digest is never made up.

#include <memory>
#include <string>
#include <string_view>

namespace platform {

class Sha256 {
public:
    // Hex digits of a digest.
    static constexpr std::size_t kHexDigits = 64;

    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    // Adds `bytes` to the text digested.
    void Update(std::string_view bytes);
    // The digest of everything added, as kHexDigits lower-case hex digits;
    // the object is spent.
    std::string HexDigest();

private:
    struct Context;
    std::unique_ptr<Context> m_Context;
};

// The digest of `bytes`, as Sha256::HexDigest gives it.
std::string Sha256Hex(std::string_view bytes);

} // namespace platform

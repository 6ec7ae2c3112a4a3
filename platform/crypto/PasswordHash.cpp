/*
 * Makes and checks salted PBKDF2-HMAC-SHA-256 password hashes in a four-field text form.
 * MakePasswordHash draws a random salt, derives the hash through Derive and joins scheme, count,
 * salt and hash as hex. VerifyPasswordHash splits the stored form with NextField and checks each
 * field in turn before any hashing work. It then derives again with the stored salt and count and
 * compares the result with the stored hash. ToHex and FromHex are the two directions of the hex
 * encoding used for salt and hash.
 */
#include "platform/crypto/PasswordHash.h"

#include <algorithm>
#include <charconv>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <string_view>
#include <vector>

namespace platform {
namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

// High nibble first: the byte 0xA7 becomes "a7".
std::string ToHex(const std::vector<unsigned char>& bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

bool FromHex(std::string_view text, std::vector<unsigned char>& bytes)
{
    // An empty or odd-length field fails, so a parsed salt always holds at least one byte.
    if (text.empty() || text.size() % 2 != 0)
        return false;
    bytes.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
        // Each pair is parsed on its own; the end check rejects a pair whose second character is
        // no hex digit, as "4g", where only '4' would parse.
        if (error != std::errc() || end != text.data() + i + 2)
            return false;
        bytes.push_back(static_cast<unsigned char>(value));
    }
    return true;
}

bool Derive(const std::string& password, const std::vector<unsigned char>& salt, int iterations,
            std::vector<unsigned char>& hash)
{
    // The output length comes from the vector's size, so it is set to kHashBytes before the call.
    hash.assign(kHashBytes, 0);
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                             static_cast<int>(salt.size()), iterations, EVP_sha256(), static_cast<int>(hash.size()),
                             hash.data()) == 1;
}

// The next "$"-separated field of `rest`.
std::string_view NextField(std::string_view& rest)
{
    const std::size_t end = rest.find('$');
    const std::string_view field = rest.substr(0, end);
    // The last field has no '$' after it, so it takes the whole rest and leaves `rest` empty.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return field;
}

} // namespace

std::string MakePasswordHash(const std::string& password, int iterations)
{
    // The same bounds VerifyPasswordHash enforces, so a hash made here always verifies.
    if (iterations < kMinIterations || iterations > kMaxIterations)
        return {};
    std::vector<unsigned char> salt(kSaltBytes);
    std::vector<unsigned char> hash;
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1 || !Derive(password, salt, iterations, hash))
        return {};
    // With a 16-byte salt and a 32-byte hash the salt field is 32 hex digits and the hash field
    // 64.
    return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + ToHex(salt) + "$" + ToHex(hash);
}

bool VerifyPasswordHash(const std::string& password, const std::string& stored)
{
    // Exactly four fields.
    if (std::count(stored.begin(), stored.end(), '$') != 3)
        return false;
    std::string_view rest = stored;
    if (NextField(rest) != kScheme)
        return false;
    const std::string_view count = NextField(rest);
    int iterations = 0;
    // The end check rejects trailing characters, as in "200000x"; the bounds check runs before
    // Derive so an absurd count never costs work.
    const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), iterations);
    if (error != std::errc() || end != count.data() + count.size() || iterations < kMinIterations ||
        iterations > kMaxIterations)
        return false;
    std::vector<unsigned char> salt;
    std::vector<unsigned char> expected;
    // The stored hash must be exactly kHashBytes long, which keeps the CRYPTO_memcmp below inside
    // both buffers; the salt may have any non-empty even length.
    if (!FromHex(NextField(rest), salt) || !FromHex(NextField(rest), expected) || expected.size() != kHashBytes)
        return false;
    std::vector<unsigned char> actual;
    if (!Derive(password, salt, iterations, actual))
        return false;
    return CRYPTO_memcmp(actual.data(), expected.data(), kHashBytes) == 0;
}

} // namespace platform

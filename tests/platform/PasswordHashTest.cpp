/*
 * Tests password hashing and secret wiping: MakePasswordHash produces a stored text of the form
 * "pbkdf2-sha256$iterations$salt$hash", VerifyPasswordHash accepts only the exact password and
 * refuses any stored text that does not parse, and WipeSecret zeroes a string's bytes before
 * emptying it.
 */
#include "platform/crypto/PasswordHash.h"
#include "platform/crypto/Secret.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using platform::kMinIterations;

TEST(PasswordHashTest, OnlyTheSamePasswordMatchesAndEachHashHasItsOwnSalt)
{
    const std::string stored = platform::MakePasswordHash("s3cret pass", kMinIterations);
    // The prefix "pbkdf2-sha256$10000$" is 20 characters long, so the salt starts at offset 20,
    // which the next test relies on.
    ASSERT_EQ(stored.rfind("pbkdf2-sha256$10000$", 0), 0u) << stored;
    EXPECT_TRUE(platform::VerifyPasswordHash("s3cret pass", stored));
    for (const char* wrong : {"", "s3cret pas", "s3cret pass ", "S3cret pass"})
        EXPECT_FALSE(platform::VerifyPasswordHash(wrong, stored)) << wrong;
    // A second hash of the same password must differ, so each call draws a fresh salt.
    EXPECT_NE(platform::MakePasswordHash("s3cret pass", kMinIterations), stored);
    // No password in the stored form.
    EXPECT_EQ(stored.find("s3cret"), std::string::npos);
}

TEST(PasswordHashTest, StoredFormsThatDoNotParseMatchNothing)
{
    const std::string good = platform::MakePasswordHash("pw", kMinIterations);
    // The salt takes characters 20 to 51 and the "$" sits at 52, so the hash starts at 53.
    const std::string salt = good.substr(20, 32);
    const std::string hash = good.substr(53);
    // Each case differs from a valid form in one part: scheme, iteration count, number syntax,
    // hash or salt length, salt characters, or a trailing field.
    const std::string cases[] = {
        "",
        "pw",
        "pbkdf2-sha1$10000$" + salt + "$" + hash,
        "pbkdf2-sha256$99$" + salt + "$" + hash,        // too few iterations
        "pbkdf2-sha256$999999999$" + salt + "$" + hash, // would run for ages
        "pbkdf2-sha256$10000x$" + salt + "$" + hash,
        "pbkdf2-sha256$10000$" + salt + "$" + hash.substr(2),
        "pbkdf2-sha256$10000$zz" + salt.substr(2) + "$" + hash,
        "pbkdf2-sha256$10000$" + salt + "$" + hash + "$",
    };
    // The untouched form verifies, so each refusal below comes from its one change.
    ASSERT_TRUE(platform::VerifyPasswordHash("pw", good));
    for (const std::string& stored : cases)
        EXPECT_FALSE(platform::VerifyPasswordHash("pw", stored)) << stored;
}

// A wiped secret leaves no copy in the memory it goes back with.
TEST(WipeSecretTest, TheBytesAreOverwrittenBeforeTheTextIsEmptied)
{
    constexpr std::size_t kLength = 64; // past the short-text buffer: on the heap
    std::string secret(kLength, 'p');
    // The pointer is taken before the wipe, so the check reads the memory itself rather than the
    // emptied string.
    const char* const bytes = secret.data();
    platform::WipeSecret(secret);
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(std::string_view(bytes, kLength), std::string(kLength, '\0'));
}

} // namespace

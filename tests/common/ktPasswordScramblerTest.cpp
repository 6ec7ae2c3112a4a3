#include "common/ktPasswordScrambler.h"
#include "common/ktScramblerSettings.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

const std::string kKey(kDefaultPasswordKey);
const std::string kPhrase(kDefaultScramblerPhrase);

bool IsLetterOrDigit(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

int CodeOf(unsigned char c)
{
    return c <= '9' ? c - 47 : c <= 'Z' ? c - 54 : c - 60;
}

char CharOf(int code)
{
    return static_cast<char>(code <= 10 ? code + 47 : code <= 36 ? code + 54 : code + 60);
}

} // namespace

// Outputs worked out by hand from the code tables: with phrase "b.c" and key
// "abc", "A" (11) + b (38) + a (37) = 86 mod 63 = 23 = "M", and so on.
TEST(PasswordScrambler, KnownOutputs)
{
    struct Case {
        int version;
        std::string plain, key, phrase, scrambled, decrypted;
    } cases[] = {
        {1, "Ab1 z", "abc", "b.c", "MCGBa", "Ab1 z"},
        {2, "Zz9.!", "abc", "", "9am.!", "Zz9.!"},
        // The key index moves on at punctuation: "a" meets the key's "c".
        {2, "..a", "abc", "", "..C", "..a"},
        {2, "a", "abc", "", "A", "a"},
        // P (26) + a (37) = 63 gives code 0, a blank, which stays a blank.
        {2, "P", "a", "", " ", " "},
        // A key character outside the letters has a code above 62: a (37) +
        // "!" (161) = 198 mod 63 = 9 = "8", and back 9 - 161 = 37 mod 63.
        {2, "a", "!", "", "8", "a"},
        // Pinned values of the defaults: passwords stored under them must stay readable.
        {1, "Secret Pass 42", kKey, kPhrase, "RCrc Rk16ZNWkY", "Secret Pass 42"},
        {2, "Secret Pass 42", kKey, "", "2RDcEr 8Sia ks", "Secret Pass 42"},
        {2, "p@ss-w0rd!", kKey, "", "P@Td-uyaV!", "p@ss-w0rd!"},
    };
    for (const Case& c : cases) {
        if (c.version == 1) {
            EXPECT_EQ(EncryptString(c.plain, c.key, c.phrase), c.scrambled) << c.plain;
            EXPECT_EQ(DecryptString(c.scrambled, c.key, c.phrase), c.decrypted) << c.plain;
        } else {
            EXPECT_EQ(EncryptString2(c.plain, c.key), c.scrambled) << c.plain;
            EXPECT_EQ(DecryptString2(c.scrambled, c.key), c.decrypted) << c.plain;
        }
    }
}

TEST(PasswordScrambler, Version1KeepsLettersDigitsBlanksOnly)
{
    std::string everyByte;
    for (int b = 0; b < 256; ++b)
        everyByte += static_cast<char>(b);
    const std::string scrambled = EncryptString(everyByte, kKey, kPhrase);
    ASSERT_EQ(scrambled.size(), everyByte.size());
    const std::string back = DecryptString(scrambled, kKey, kPhrase);
    ASSERT_EQ(back.size(), everyByte.size());
    for (int b = 0; b < 256; ++b) {
        const auto in = static_cast<unsigned char>(b);
        const auto out = static_cast<unsigned char>(scrambled[b]);
        EXPECT_TRUE(IsLetterOrDigit(out) || out == ' ') << b;
        EXPECT_EQ(back[b], IsLetterOrDigit(in) ? static_cast<char>(in) : ' ') << b;
    }
    EXPECT_EQ(DecryptString(EncryptString("a.b M\xC3\xBCller", kKey, kPhrase), kKey, kPhrase), "a b M  ller");
}

// Every byte 1 to 127 at every key position: punctuation passes through in
// place, letters and digits come back except where code + key code = 63.
TEST(PasswordScrambler, Version2RoundTripOfSevenBitBytes)
{
    for (int b = 1; b < 128; ++b) {
        const auto c = static_cast<unsigned char>(b);
        const std::string plain(kKey.size(), static_cast<char>(c));
        const std::string scrambled = EncryptString2(plain, kKey);
        const std::string back = DecryptString2(scrambled, kKey);
        ASSERT_EQ(scrambled.size(), plain.size());
        ASSERT_EQ(back.size(), plain.size());
        for (std::size_t i = 0; i < kKey.size(); ++i) {
            if (!IsLetterOrDigit(c)) {
                EXPECT_EQ(scrambled[i], static_cast<char>(c)) << b << " at " << i;
                EXPECT_EQ(back[i], static_cast<char>(c)) << b << " at " << i;
            } else {
                const bool meetsZero = CodeOf(c) + CodeOf(static_cast<unsigned char>(kKey[i])) == 63;
                EXPECT_EQ(back[i], meetsZero ? ' ' : static_cast<char>(c)) << b << " at " << i;
                // With a key of small letters only digits and A to P can meet code 0.
                if (meetsZero) {
                    EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'P')) << b;
                }
            }
        }
    }
}

// Bytes 128 to 255 are scrambled like the code b - 128 and come back as the
// character of (b - 128) mod 63, or a blank where a code 0 occurs.
TEST(PasswordScrambler, Version2BytesAbove127)
{
    for (int b = 128; b < 256; ++b) {
        const std::string plain(kKey.size(), static_cast<char>(b));
        const std::string scrambled = EncryptString2(plain, kKey);
        const std::string back = DecryptString2(scrambled, kKey);
        for (std::size_t i = 0; i < kKey.size(); ++i) {
            const int code = (b - 128) % 63;
            const int scrambledCode = (b - 128 + CodeOf(static_cast<unsigned char>(kKey[i]))) % 63;
            const char expected = code == 0 || scrambledCode == 0 ? ' ' : CharOf(code);
            EXPECT_LT(static_cast<unsigned char>(scrambled[i]), 128) << b;
            EXPECT_EQ(back[i], expected) << b << " at " << i;
        }
    }
    EXPECT_EQ(EncryptString2("\xC1\x80", "a"), "ca");
    EXPECT_EQ(DecryptString2("ca", "a"), "1 ");
}

TEST(PasswordScrambler, EmptyTextAndEmptyKey)
{
    EXPECT_EQ(EncryptString("", "", kPhrase), "");
    EXPECT_EQ(DecryptString("", "", kPhrase), "");
    EXPECT_EQ(EncryptString2("", ""), "");
    EXPECT_EQ(DecryptString2("", ""), "");
    EXPECT_THROW(EncryptString("x", "", kPhrase), std::invalid_argument);
    EXPECT_THROW(DecryptString("x", "", kPhrase), std::invalid_argument);
    EXPECT_THROW(EncryptString("x", kKey, ""), std::invalid_argument);
    EXPECT_THROW(EncryptString2("x", ""), std::invalid_argument);
    EXPECT_THROW(DecryptString2("x", ""), std::invalid_argument);
}

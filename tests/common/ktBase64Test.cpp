/*
 * Tests the Base64 encoder and decoder, and the quoted-printable and uuencode decoders beside
 * them. Counting() builds inputs that hold every byte value. Encoded() checks that Encode succeeds
 * on a target already holding text, so each case also shows the target is replaced. Base64Decode
 * likewise replaces its output on success and leaves it as it was on failure.
 * DecodeQuotedPrintable and DecodeUU append instead, which is why their tests seed the output and
 * expect the seed at the front.
 */
#include "common/ktBase64.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

// Byte i of the result is i modulo 256, so every byte value occurs once the
// length reaches 256.
std::string Counting(std::size_t length)
{
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i)
        bytes += static_cast<char>(i & 0xFF);
    return bytes;
}

std::string Encoded(std::string_view source)
{
    std::string target = "stale";
    EXPECT_TRUE(CBase64Coding().Encode(source, target));
    return target;
}

} // namespace

TEST(Base64Encode, PadsTheLastGroup)
{
    struct Case {
        std::string source;
        std::string encoded;
    };
    // Each three source bytes become four characters. One leftover byte is padded with "==" and
    // two leftover bytes with "=", as "f" and "fo" show.
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xFF\xFE\x00", 3), "//4A"},
        {"user:pass", "dXNlcjpwYXNz"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Encoded(c.source), c.encoded) << c.source;
}

TEST(Base64Encode, BreaksLinesAfter72Characters)
{
    struct Case {
        std::size_t length;
        std::vector<std::size_t> lineLengths; // the text split at CR LF
    };
    // Lines hold 72 characters, which is 18 groups of four. 53 bytes make 17 full groups and one
    // group of two bytes, 72 characters in all, with no break. 54 bytes fill 18 groups and the
    // break follows them, leaving an empty last line. 55 bytes add a 19th group holding one byte.
    const Case cases[] = {
        {53, {72}},    // 18 groups minus one byte: 72 characters with padding, no break
        {54, {72, 0}}, // one full line ends with CR LF
        {55, {72, 4}}, // two characters and "==" on the next line
        {108, {72, 72, 0}}, {109, {72, 72, 4}},
    };
    for (const Case& c : cases) {
        const std::string text = Encoded(Counting(c.length));
        std::vector<std::size_t> lengths;
        std::size_t start = 0;
        // Splits the text at each CR LF; the part after the last break, empty or not, is pushed
        // after the loop.
        for (std::size_t br = text.find("\r\n"); br != std::string::npos; br = text.find("\r\n", start)) {
            lengths.push_back(br - start);
            start = br + 2;
        }
        lengths.push_back(text.size() - start);
        EXPECT_EQ(lengths, c.lineLengths) << c.length;
    }
    // The 55th byte has the value 54, which alone on the new line encodes as "Ng==".
    EXPECT_EQ(Encoded(Counting(55)).substr(72), "\r\nNg==");
}

TEST(Base64, RoundTripsEveryLengthAndByte)
{
    // Lengths up to 300 cover every byte value, all three remainders modulo 3, and several line
    // breaks.
    for (std::size_t length = 0; length <= 300; ++length) {
        const std::string source = Counting(length);
        // The stale bytes must be replaced by the decoded ones, not kept in front of them.
        Bytes decoded = {1, 2, 3};
        ASSERT_TRUE(Base64Decode(Encoded(source), decoded)) << length;
        EXPECT_EQ(decoded, ToBytes(source)) << length;
    }
}

TEST(Base64Decode, IgnoresBlanksAndLineBreaks)
{
    struct Case {
        std::string text;
        std::string bytes;
    };
    // Blanks, tabs, CR and LF are skipped anywhere, even between the two "=" of the padding.
    const Case cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QUJD", "ABC"},
        {" Q U\r\nJ\tD\r\n", "ABC"},
        {"QUJD\r\nQQ = =", "ABCA"},
        {"//4A", std::string("\xFF\xFE\x00", 3)},
    };
    for (const Case& c : cases) {
        Bytes decoded = {9};
        EXPECT_TRUE(Base64Decode(c.text, decoded)) << c.text;
        EXPECT_EQ(decoded, ToBytes(c.bytes)) << c.text;
    }
}

TEST(Base64Decode, RejectsMalformedText)
{
    const std::string cases[] = {
        "=",    "==",   "A=",      "A",        "QUJDQ", // length not a multiple of 4
        "!QQ=", "QQ!=", "QU\x80=", "QUJ-",              // outside the alphabet
        "====", "A===", "QQ=A",    "QQ==QUJD", "=QUJ",  // "=" anywhere but the last two places
    };
    // A rejected text must leave the output vector untouched.
    for (const std::string& text : cases) {
        Bytes decoded = {1, 2};
        EXPECT_FALSE(Base64Decode(text, decoded)) << text;
        EXPECT_EQ(decoded, (Bytes{1, 2})) << text;
    }
}

TEST(DecodeQuotedPrintable, DecodesEscapesAndAppends)
{
    struct Case {
        std::string text;
        std::string bytes;
    };
    // An "=" followed by hex digits in either case stands for that byte; only "=" followed by CR
    // LF is a soft break. Bytes above 127 pass through unchanged.
    const Case cases[] = {
        {"a=3Db", "a=b"},
        {"a=3db", "a=b"},
        {"=FF=00", std::string("\xFF\x00", 2)},
        {"soft=\r\nbreak", "softbreak"},
        {"hard\r\nbreak", "hard\r\nbreak"},
        {"end=", "end"},
        {"end=4", "end4"},
        {"=", ""},
        {"=4x!", "\x04!"},               // hex is read up to the first non-digit
        {"=x4!", std::string("\0!", 2)}, // no digit gives 0
        {"=\n\n", std::string("\0", 1)}, // only CR LF makes a soft break
        {"\xE4=E4", "\xE4\xE4"},
    };
    for (const Case& c : cases) {
        Bytes decoded = {7};
        EXPECT_TRUE(DecodeQuotedPrintable(c.text, decoded)) << c.text;
        Bytes expected = {7};
        expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(decoded, expected) << c.text;
    }
}

TEST(DecodeUU, DecodesEveryByteBetweenBeginAndEnd)
{
    // Each line's first character is its byte count plus 32. Five "M" lines of 45 bytes and one
    // "?" line of 31 bytes make 256, and the "`" line holds zero bytes before "end".
    const std::string text = "begin 644 bytes.bin\r\n"
                             R"uu(M``$"`P0%!@<("0H+#`T.#Q`1$A,4%187&!D:&QP='A\@(2(C)"4F)R@I*BLL)uu"
                             "\n"
                             R"uu(M+2XO,#$R,S0U-C<X.3H[/#T^/T!!0D-$149'2$E*2TQ-3D]045)35%565UA9)uu"
                             "\n"
                             R"uu(M6EM<75Y?8&%B8V1E9F=H:6IK;&UN;W!Q<G-T=79W>'EZ>WQ]?G^`@8*#A(6&)uu"
                             "\n"
                             R"uu(MAXB)BHN,C8Z/D)&2DY25EI>8F9J;G)V>GZ"AHJ.DI::GJ*FJJZRMKJ^PL;*S)uu"
                             "\n"
                             R"uu(MM+6VM[BYNKN\O;Z_P,'"P\3%QL?(R<K+S,W.S]#1TM/4U=;7V-G:V]S=WM_@)uu"
                             "\n"
                             R"uu(?X>+CY.7FY^CIZNOL[>[O\/'R\_3U]O?X^?K[_/W^_P``)uu"
                             "\n"
                             "`\n"
                             "end\n";
    Bytes decoded;
    EXPECT_TRUE(DecodeUU(text, decoded));
    EXPECT_EQ(decoded, ToBytes(Counting(256)));
}

TEST(DecodeUU, SkipsMalformedLines)
{
    struct Case {
        std::string text;
        std::string bytes;
    };
    // The length character "#" is 35, meaning three bytes, and each four characters after it give
    // three bytes.
    const Case cases[] = {
        {"#0V%T\n", "Cat"},
        {"  #0V%T  \r\n", "Cat"}, // trimmed at both ends
        {"!00``\n", "A"},         // one byte from the first group
        {"!00\n", ""},            // lacks characters of its group
        {"#0V%T", ""},            // no LF: not read
        {"\n\n#0V%T\nrest", "Cat"},
        {std::string("\x1F") + "0V%T\n", ""},                           // length character below 32
        {"\x7F" + std::string(128, '`') + "\n", std::string(95, '\0')}, // 127: 95 bytes
        {"\x80" + std::string(200, '!') + "\n", ""},                    // above 127
        {"\xFF" + std::string(400, '!') + "\n", ""},
        {"endless\n#0V%T\n", "Cat"}, // lines beginning with "end" are skipped
    };
    // Malformed lines are dropped, yet the call still reports success.
    for (const Case& c : cases) {
        Bytes decoded = {5};
        EXPECT_TRUE(DecodeUU(c.text, decoded)) << c.text;
        Bytes expected = {5};
        expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(decoded, expected) << c.text;
    }
}

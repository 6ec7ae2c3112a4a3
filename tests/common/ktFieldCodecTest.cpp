/*
 * Checks the field codec by running both directions. Escaping with '?' keeps ';', CR and LF out of
 * a field, so it fits in a semicolon-separated line. Fields, integers and booleans are cut off the
 * front of such a line. A three-digit byte sum modulo 256 is appended to a line and verified and
 * stripped again. A list-field escape also covers '|', '{' and '}'. Every case checks that
 * decoding gives back the original bytes, all 256 values included.
 */
#include "common/ktFieldCodec.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// All 256 byte values, in order from 0 to 255.
std::string AllBytes()
{
    std::string bytes;
    for (int b = 0; b < 256; ++b)
        bytes += static_cast<char>(b);
    return bytes;
}

} // namespace

TEST(FieldCodec, EscapesSeparatorAndQuestionMarkOnly)
{
    struct Case {
        std::string plain;
        std::string escaped;
    };
    const Case cases[] = {
        {"", ""},
        {"a;b", "a?sb"},
        {"?", "?q"},
        {"?s", "?qs"}, // a question mark before "s" must not come back as ";"
        {";;??", "?s?s?q?q"},
        {"x \t\xE4\xFF", "x \t\xE4\xFF"},
        // Line breaks never stand in an escaped text: a chunk reply ends at its CR.
        {"line\r\nForged line", "line?r?nForged line"},
        {"?r?n", "?qr?qn"},
        {"?\r", "?q?r"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EscapeField(c.plain), c.escaped) << c.plain;
        EXPECT_EQ(UnescapeField(c.escaped), c.plain) << c.escaped;
    }
}

TEST(FieldCodec, RoundTripsEveryByte)
{
    // The tail mixes raw separators with text that already looks like escape sequences, so plain
    // "?s" or "?q" must not decode as ";" or "?".
    const std::string bytes = AllBytes() + "?s?q;?;s?r?n\r?\n";
    const std::string escaped = EscapeField(bytes);
    // After escaping, no separator, CR or LF may remain in the field.
    EXPECT_EQ(escaped.find_first_of(";\r\n"), std::string::npos);
    EXPECT_EQ(UnescapeField(escaped), bytes);
    std::string line = escaped + ";next;";
    // CutField unescapes the first field and removes it together with its separator, leaving the
    // rest of the line.
    EXPECT_EQ(CutField(line), bytes);
    EXPECT_EQ(line, "next;");
}

TEST(FieldCodec, CutsFieldsOffTheFront)
{
    std::string line = "a?sb;7;";
    EXPECT_EQ(CutField(line), "a;b");
    EXPECT_EQ(line, "7;");
    EXPECT_EQ(CutFieldInt(line), 7);
    EXPECT_EQ(line, "");
    // An empty line gives an empty field and stays empty.
    EXPECT_EQ(CutField(line), "");
    EXPECT_EQ(line, "");

    // A last field without a trailing separator is taken whole and empties the line.
    line = "x;last";
    EXPECT_EQ(CutField(line), "x");
    EXPECT_EQ(CutField(line), "last");
    EXPECT_EQ(line, "");
}

TEST(FieldCodec, ReadsNumbersLikeTheCScan)
{
    struct Case {
        std::string field;
        int value;
    };
    // Leading blanks and one sign are accepted, and parsing stops at the first non-digit ("1.9"
    // gives 1). Values outside int give 0, not a clamped limit.
    const Case cases[] = {
        {"12abc", 12},
        {"", 0},
        {"abc", 0},
        {"  \t-5", -5},
        {"+8", 8},
        {"- 3", 0},
        {"+-3", 0},
        {"007", 7},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"2147483648", 0},
        {"99999999999999999999", 0},
        {"1.9", 1},
    };
    for (const Case& c : cases) {
        std::string line = c.field + ";rest";
        EXPECT_EQ(CutFieldInt(line), c.value) << c.field;
        EXPECT_EQ(line, "rest");
    }
    // Any nonzero number is true, including -1. "no" reads as 0 and so is false.
    std::string bools = "2;0;-1;no;";
    EXPECT_TRUE(CutFieldBool(bools));
    EXPECT_FALSE(CutFieldBool(bools));
    EXPECT_TRUE(CutFieldBool(bools));
    EXPECT_FALSE(CutFieldBool(bools));
}

TEST(LineChecksum, AppendsByteSumModulo256)
{
    struct Case {
        std::string text;
        std::string digits;
    };
    // Always three zero-padded digits, for example "001" for a single byte 1.
    const Case cases[] = {
        {"", "000"},
        {"abc", "038"}, // 97 + 98 + 99 = 294 = 256 + 38
        {"\x01", "001"},
        {"\xFF", "255"},     // high bytes count as 128..255
        {"\xFF\x01", "000"}, // 256 wraps to 0
        {"\x80\x80\x05", "005"},
        {"cfg;1;", "215"}, // 99 + 102 + 103 + 59 + 49 + 59 = 471 = 256 + 215
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        AppendLineChecksum(text);
        EXPECT_EQ(text, c.text + c.digits);
        // A passing check also strips the three digits, leaving the original text.
        EXPECT_TRUE(VerifyLineChecksum(text));
        EXPECT_EQ(text, c.text);
    }
}

TEST(LineChecksum, VerifyRejectsWrongOrShortDigits)
{
    struct Case {
        std::string received;
        std::string left; // what the text holds afterwards
    };
    const Case cases[] = {
        {"ab", "ab"},      // too short: unchanged
        {"abc039", "abc"}, // wrong sum: digits cut all the same
        {"abc 38", "abc"}, // only zero-padded digits match
        {"038", ""},       // the empty text sums to 000
    };
    for (const Case& c : cases) {
        std::string text = c.received;
        EXPECT_FALSE(VerifyLineChecksum(text)) << c.received;
        EXPECT_EQ(text, c.left) << c.received;
    }
}

TEST(ListFieldCodec, EscapesBarsBracesAndQuestionMark)
{
    // '|' becomes "?p", '{' becomes "?b", '}' becomes "?c" and '?' becomes "?q". The ';' is left
    // as it is.
    EXPECT_EQ(EscapeListField("a|{b}?;"), "a?p?bb?c?q;");
    EXPECT_EQ(UnescapeListField("a?p?bb?c?q;"), "a|{b}?;");
    const std::string bytes = AllBytes() + "?p?b?c?q";
    EXPECT_EQ(UnescapeListField(EscapeListField(bytes)), bytes);
}

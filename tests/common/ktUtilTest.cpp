/*
 * Table tests for the ktUtil helpers: date stamps in the local zone, text cleanup, leading-number
 * parsing for int, bool and double, UTF-7 decoding with fallbacks, and BCD and byte-swap codings.
 * Time zone and locale are process-wide, so the tests that change them set them around each case
 * and put them back afterwards.
 */
#include "common/ktUtil.h"
#include "common/ktException.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>

namespace {

// Sets the local time zone for one test and restores the old one after it.
class TimeZone {
public:
    // Keeps the current TZ, if there is one, then applies the new zone; tzset is needed so the C
    // time functions reread TZ instead of keeping the previous zone.
    explicit TimeZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone()
    {
        if (old_.empty())
            unsetenv("TZ");
        else
            setenv("TZ", old_.c_str(), 1);
        tzset();
    }

private:
    std::string old_;
};

} // namespace

// Each case fixes one instant and one zone, so the stamps do not depend on the run's clock. POSIX
// TZ offsets count west as positive, so "CET-1" is one hour east of UTC: 1173103389 shows as
// 14:03:09 in UTC0 and 15:03:09 +0100 there.
TEST(DateStamps, LocalTimeWithFixedClock)
{
    struct Case {
        const char* zone;
        std::time_t when;
        const char* date;
        const char* dateTime;
        const char* dateLine;
    } cases[] = {
        {"UTC0", 1173103389, "20070305", "20070305140309", "Date: Mon, 05 Mar 2007 14:03:09 +0000\r\n"},
        {"CET-1", 1173103389, "20070305", "20070305150309", "Date: Mon, 05 Mar 2007 15:03:09 +0100\r\n"},
        // 23:30 UTC on New Year's Eve is already the next year in local time.
        {"CET-1", 1167607800, "20070101", "20070101003000", "Date: Mon, 01 Jan 2007 00:30:00 +0100\r\n"},
        {"UTC0", 1709164807, "20240229", "20240229000007", "Date: Thu, 29 Feb 2024 00:00:07 +0000\r\n"},
        // Offsets west of UTC, of half an hour, and of summer time.
        {"EST5", 1173103389, "20070305", "20070305090309", "Date: Mon, 05 Mar 2007 09:03:09 -0500\r\n"},
        {"IST-5:30", 1173103389, "20070305", "20070305193309", "Date: Mon, 05 Mar 2007 19:33:09 +0530\r\n"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1719835200, "20240701", "20240701140000",
         "Date: Mon, 01 Jul 2024 14:00:00 +0200\r\n"},
    };
    for (const Case& c : cases) {
        // Declared inside the loop so each case restores the zone before the next one sets its
        // own.
        TimeZone zone(c.zone);
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.when));
        EXPECT_EQ(GetDateStamp(c.when), c.date);
        EXPECT_EQ(GetDateTimeStamp(c.when), c.dateTime);
        EXPECT_EQ(GetRfc822DateLine(c.when), c.dateLine);
    }
}

TEST(DateStamps, NamesDoNotFollowTheLocale)
{
    TimeZone zone("UTC0");
    if (std::setlocale(LC_TIME, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "German locale not installed";
    // Day names, month names and the offset must keep their C form while LC_TIME is German; the
    // locale goes back to "C" before the check, so a failure leaves no German locale for later
    // tests.
    const std::string line = GetRfc822DateLine(1173103389);
    std::setlocale(LC_TIME, "C");
    EXPECT_EQ(line, "Date: Mon, 05 Mar 2007 14:03:09 +0000\r\n");
}

TEST(TextHelpers, Table)
{
    using Helper = std::string (*)(std::string_view);
    struct Case {
        const char* name;
        Helper helper;
        std::string in;
        std::string out;
    } cases[] = {
        {"StripControlChars", StripControlChars, "a\tb\r\nc\xC3\xBC \x7F", "abc \x7F"},
        {"StripControlChars", StripControlChars, std::string("x\0y", 3), "xy"},
        {"OemToAnsiText", OemToAnsiText, "M\xC3\xBCller \x80\xFF", "M\xC3\xBCller \x80\xFF"},
        {"GetSecondWord", GetSecondWord, "USER    bob  rest", "bob"},
        {"GetSecondWord", GetSecondWord, "   +OK ready", "ready"},
        {"GetSecondWord", GetSecondWord, "single", ""},
        {"GetSecondWord", GetSecondWord, "single   ", ""},
        {"GetSecondWord", GetSecondWord, "    ", ""},
        {"GetSecondWord", GetSecondWord, "a\tb c", "c"},
        {"StripQuotes", StripQuotes, "  \"quoted text\" \r\n", "quoted text"},
        {"StripQuotes", StripQuotes, "\"\"x\"\"", "\"x\""},
        {"StripQuotes", StripQuotes, " \" ", ""},
        {"StripQuotes", StripQuotes, "\"open", "\"open"},
        {"StripQuotes", StripQuotes, "\t plain\t", "plain"},
        {"MakeSafeText", MakeSafeText, "a\"b&c;d?e'f<g>", "a-b-c-d-e-f<g>"},
        {"MakeSafeFileName", MakeSafeFileName, "C:\\mail\\box*?<>|/\"x\"", "C:-mail-box------\"x\""},
        {"ToLowerCopy", ToLowerCopy, "MiXeD 1 \xC3\x9C", "mixed 1 \xC3\x9C"},
        {"ToForwardSlashes", ToForwardSlashes, "a\\b\\\\c/d", "a/b//c/d"},
        {"AfterLastDash", AfterLastDash, "abc-def-gh", "gh"},
        {"AfterLastDash", AfterLastDash, "no dash", "no dash"},
        {"AfterLastDash", AfterLastDash, "ends-", ""},
        {"AfterLastDash", AfterLastDash, "-", ""},
        {"AfterLastDash", AfterLastDash, "", ""},
        {"AfterLastDash", AfterLastDash, "a--b", "b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.helper(c.in), c.out) << c.name << "(" << c.in << ")";
}

TEST(StringToInt, ReadsLeadingDecimal)
{
    // StringToInt skips leading white space, takes one optional sign, then decimal digits up to
    // the first other byte, and gives 0 when no digit follows; StringToBool is true exactly when
    // that number is nonzero.
    struct Case {
        std::string in;
        int value;
    } cases[] = {
        {"42", 42},
        {"  -17 ", -17},
        {"+8", 8},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"+-5", 0},
        {"\t\r\n 7\n", 7},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"0009", 9},
        {"3.9", 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StringToInt(c.in), c.value) << c.in;
        EXPECT_EQ(StringToBool(c.in), c.value != 0) << c.in;
    }
}

TEST(StringToInt, OutOfRangeThrowsWithText)
{
    // Values past the int range throw ktException instead of wrapping or clamping, even when junk
    // follows the digits, and the message quotes the input unchanged, leading blank included.
    for (const std::string in : {"2147483648", "-2147483649", " 99999999999999999999x"}) {
        try {
            StringToInt(in);
            ADD_FAILURE() << in;
        } catch (const ktException& e) {
            EXPECT_EQ(e.GetText(), "failed to convert " + in + " to an integer");
        }
        try {
            StringToBool(in);
            ADD_FAILURE() << in;
        } catch (const ktException& e) {
            EXPECT_EQ(e.GetText(), "failed to convert " + in + " to a boolean");
        }
    }
}

TEST(StringToDouble, ReadsDecimalPrefixOnly)
{
    // Only decimal forms are read: hexadecimal, inf and nan give 0, an exponent without digits is
    // ignored ("1e" reads as 1), and reading stops at the second point of "1.2.3".
    struct Case {
        std::string in;
        double value;
    } cases[] = {
        {"1.5", 1.5},   {"  -2.5e3xyz", -2500.0},
        {".5", 0.5},    {"7.", 7.0},
        {"1e", 1.0},    {"2E+2", 200},
        {"abc", 0.0},   {"", 0.0},
        {"0x1A", 0.0},  {"inf", 0.0},
        {"nan", 0.0},   {"+3", 3.0},
        {"1.2.3", 1.2},
    };
    // In the long case the 1023 bytes read are 1022 zeros and the '1', so the final '2' is lost
    // and the result is 1.0.
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(StringToDouble(c.in), c.value) << c.in;
    // Only the first 1023 bytes are read.
    EXPECT_DOUBLE_EQ(StringToDouble(std::string(1022, '0') + "12"), 1.0);
}

TEST(StringToDouble, PointWorksUnderCommaLocale)
{
    // With a locale whose decimal separator is a comma, "2.25" must still read as 2.25, so the
    // parser does not follow LC_NUMERIC.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "German locale not installed";
    const double value = StringToDouble("2.25");
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_DOUBLE_EQ(value, 2.25);
}

TEST(Utf7ToWide, DecodesWithFallbacks)
{
    // '+' opens a base64 run of UTF-16 units and '-' closes it; a run may also end with the input,
    // "+-" is a literal plus, and a surrogate pair becomes one wide character.
    struct Case {
        std::string in;
        std::wstring out;
    } cases[] = {
        {"Hi Mom -+Jjo--!", L"Hi Mom -\u263A-!"},
        {"+ZeVnLIqe-", L"\u65E5\u672C\u8A9E"},
        {"+ZeVnLIqe", L"\u65E5\u672C\u8A9E"},
        {"a+-b", L"a+b"},
        {"+2D3cAQ-", L"\U0001F401"},
        {"", L""},
        // Not UTF-7: read as UTF-8, and bytes that are not UTF-8 either stand for themselves.
        {"M\xC3\xBCller", L"M\u00FCller"},
        {"a\xFF"
         "b",
         L"a\u00FF"
         "b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utf7ToWide(c.in), c.out) << c.in;
}

TEST(NumberCodings, BcdAndByteSwaps)
{
    struct Case {
        int binary;
        std::uint8_t bcd;
    } cases[] = {{0, 0x00}, {9, 0x09}, {10, 0x10}, {59, 0x59}, {99, 0x99}};
    // BCD holds one decimal digit per nibble, so 59 is stored as 0x59; only values 0 to 99 are
    // covered.
    for (const Case& c : cases) {
        EXPECT_EQ(BcdToBinary(c.bcd), c.binary);
        EXPECT_EQ(BinaryToBcd(c.binary), c.bcd);
    }
    EXPECT_EQ(SwapBytes32(0x12345678u), 0x78563412u);
    EXPECT_EQ(SwapBytes16(0xABCD), 0xCDAB);
}

/*
 * Small conversions shared across the project: local date stamps and the mail Date line, character
 * replacement and filtering, quote and word extraction, number parsing, text decoding through
 * iconv, BCD, byte swaps and the host name. The anonymous helpers hold the parsing and decoding
 * logic behind the public wrappers.
 */
#include "common/ktUtil.h"

#include "common/ktException.h"
#include "common/ktFormat.h"
#include "common/ktText.h"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <iconv.h>
#include <optional>
#include <unistd.h>

namespace {

// gethostname is given a buffer of this size.
constexpr std::size_t kHostNameBufferSize = 1000;

// Indexed by tm_wday, with Sunday as 0, and tm_mon, with January as 0, in English, independent of
// the locale.
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::tm LocalTime(std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    return local;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Replaces each byte of `text` that appears in `unsafe` with one replacement byte, so the length
// stays the same.
std::string ReplaceAnyOf(std::string_view text, std::string_view unsafe, char replacement)
{
    std::string out(text);
    for (char& c : out)
        if (unsafe.find(c) != std::string_view::npos)
            c = replacement;
    return out;
}

// Reads an optional sign and the digits after it; 0 without digits.
// nullopt when the value does not fit into an int.
std::optional<int> ReadLeadingInt(std::string_view text)
{
    text = TrimWhiteSpace(text);
    // Example: "  +42x" trims to "+42x", the digits start at 1, and "-" alone yields 0.
    std::size_t digitsAt = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (digitsAt >= text.size() || !IsDigit(text[digitsAt]))
        return 0;
    // from_chars takes a minus sign itself but no plus sign.
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    int value = 0;
    // from_chars stops at the first non-digit, so "42x" gives 42; a value beyond int's range, such
    // as "99999999999", gives nullopt.
    auto [ptr, ec] = std::from_chars(first, text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range)
        return std::nullopt;
    return value;
}

// Decodes `text` from `charset` into wide characters; nullopt when it is not
// valid in that character set (or the conversion is not available).
std::optional<std::wstring> DecodeToWide(const char* charset, std::string_view text)
{
    iconv_t cd = iconv_open("WCHAR_T", charset);
    if (cd == reinterpret_cast<iconv_t>(-1)) // NOLINT(performance-no-int-to-ptr): iconv_open's failure value
        return std::nullopt;
    // Every input byte gives at most one wide character.
    std::wstring out(text.size(), L'\0');
    std::string input(text);
    char* in = input.data();
    std::size_t inLeft = input.size();
    char* outPtr = reinterpret_cast<char*>(out.data());
    std::size_t outLeft = out.size() * sizeof(wchar_t);
    // The second call with null input flushes any pending shift state into the output.
    const bool ok = iconv(cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1) &&
                    iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    if (!ok)
        return std::nullopt;
    // outLeft is counted in bytes; dividing by sizeof(wchar_t) gives the wide characters left
    // unwritten.
    out.resize(out.size() - outLeft / sizeof(wchar_t));
    return out;
}

// Length of the decimal number at the start of `text` (leading white space,
// sign, digits, decimal point and digits, exponent), 0 when there is none.
std::size_t DecimalNumberLength(std::string_view text, char decimalPoint)
{
    std::size_t i = 0;
    auto digits = [&] {
        std::size_t start = i;
        while (i < text.size() && IsDigit(text[i]))
            ++i;
        return i - start;
    };
    while (i < text.size() && IsAsciiWhiteSpace(text[i]))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    std::size_t mantissaDigits = digits();
    if (i < text.size() && text[i] == decimalPoint) {
        ++i;
        mantissaDigits += digits();
    }
    // A sign or decimal point without digits, as in "+." or ".e5", is no number.
    if (mantissaDigits == 0)
        return 0;
    const std::size_t beforeExponent = i;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        // An exponent without digits is not part of the number: "1.5e" gives 3.
        if (digits() == 0)
            i = beforeExponent;
    }
    return i;
}

} // namespace

std::string GetDateStamp(std::time_t when)
{
    const std::tm t = LocalTime(when);
    // tm_year counts from 1900 and tm_mon from 0; the result is for example "20240105".
    return FormatString("%.4d%.2d%.2d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

std::string GetDateStamp()
{
    return GetDateStamp(std::time(nullptr));
}

std::string GetDateTimeStamp(std::time_t when)
{
    const std::tm t = LocalTime(when);
    return FormatString("%.4d%.2d%.2d%.2d%.2d%.2d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                        t.tm_sec);
}

std::string GetDateTimeStamp()
{
    return GetDateTimeStamp(std::time(nullptr));
}

std::string GetRfc822DateLine(std::time_t when)
{
    const std::tm t = LocalTime(when);
    char yearAndTime[64] = {};
    // %z gives the numeric offset from UTC, for example " 2024 09:30:00 +0100".
    std::strftime(yearAndTime, sizeof yearAndTime, " %Y %H:%M:%S %z", &t);
    // The modulo keeps both indexes within the tables.
    return FormatString("Date: %s, %.2d %s%s\r\n", kWeekdays[t.tm_wday % 7], t.tm_mday, kMonths[t.tm_mon % 12],
                        yearAndTime);
}

std::string GetRfc822DateLine()
{
    return GetRfc822DateLine(std::time(nullptr));
}

std::string StripControlChars(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Keeps printable ASCII and byte 127, dropping bytes below 32 and all bytes of 128 and
        // above, so UTF-8 letters are removed too.
        if (byte >= 32 && byte <= 127)
            out += c;
    }
    return out;
}

std::string OemToAnsiText(std::string_view text)
{
    return std::string(text);
}

std::string GetSecondWord(std::string_view text)
{
    // Example: "  MAIL  FROM: x" gives "FROM:"; text with one word or none gives "".
    std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    std::size_t gap = text.find(' ', first);
    if (gap == std::string_view::npos)
        return {};
    std::size_t second = text.find_first_not_of(' ', gap);
    if (second == std::string_view::npos)
        return {};
    // When no blank follows, find gives npos and substr takes the rest of the text.
    return std::string(text.substr(second, text.find(' ', second) - second));
}

std::string StripQuotes(std::string_view text)
{
    text = TrimWhiteSpace(text);
    // A lone `"` matches front and back as one byte; after the prefix goes the view is empty, so
    // no suffix is removed and the result is "".
    if (!text.empty() && text.front() == '"' && text.back() == '"') {
        text.remove_prefix(1);
        if (!text.empty())
            text.remove_suffix(1);
    }
    return std::string(text);
}

std::string MakeSafeText(std::string_view text)
{
    return ReplaceAnyOf(text, "\"&;?'", '-');
}

std::string MakeSafeFileName(std::string_view text)
{
    return ReplaceAnyOf(text, "/\\*?<>|", '-');
}

std::string ToLowerCopy(std::string_view text)
{
    return ToLowerAscii(text);
}

std::string ToForwardSlashes(std::string_view text)
{
    return ReplaceAnyOf(text, "\\", '/');
}

std::string AfterLastDash(std::string_view text)
{
    const std::size_t dash = text.rfind('-');
    return std::string(dash == std::string_view::npos ? text : text.substr(dash + 1));
}

std::wstring Utf7ToWide(std::string_view text)
{
    // UTF-7 first, then UTF-8 for text that is not valid UTF-7.
    if (auto wide = DecodeToWide("UTF-7", text))
        return *wide;
    if (auto wide = DecodeToWide("UTF-8", text))
        return *wide;
    std::wstring bytes;
    for (char c : text)
        bytes += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return bytes;
}

int StringToInt(const std::string& text)
{
    // Non-numeric text reads as 0 and is returned; only an out-of-range value throws: "abc" gives
    // 0, "12abc" gives 12.
    if (auto value = ReadLeadingInt(text))
        return *value;
    throw ktException::FromTable(TextId::NotAnInteger, text.c_str());
}

bool StringToBool(const std::string& text)
{
    // Any non-zero number is true; text without a number is false.
    if (auto value = ReadLeadingInt(text))
        return *value != 0;
    throw ktException::FromTable(TextId::NotABoolean, text.c_str());
}

double StringToDouble(std::string_view text)
{
    // The copy is limited to kMaxDoubleTextLength bytes before it is parsed.
    std::string copy(text.substr(0, kMaxDoubleTextLength));
    UseLocaleDecimalSeparator(copy);
    const lconv* conv = std::localeconv();
    // A missing or empty locale decimal point falls back to '.'.
    const char decimalPoint = conv != nullptr && conv->decimal_point != nullptr && conv->decimal_point[0] != '\0'
                                  ? conv->decimal_point[0]
                                  : '.';
    // Trailing text is cut so that strtod sees only the number, for example "3,5 kg" with a comma
    // locale becomes "3,5".
    copy.resize(DecimalNumberLength(copy, decimalPoint));
    if (copy.empty())
        return 0.0;
    // strtod reads the locale's decimal separator, which the copy now holds.
    return std::strtod(copy.c_str(), nullptr);
}

int BcdToBinary(std::uint8_t bcd)
{
    // Example: 0x42 gives 4 * 10 + 2 = 42.
    return (bcd >> 4) * 10 + (bcd & 0x0F);
}

std::uint8_t BinaryToBcd(int value)
{
    // Example: 42 gives 4 * 16 + 2 = 0x42.
    return static_cast<std::uint8_t>((value / 10) * 16 + value % 10);
}

std::uint32_t SwapBytes32(std::uint32_t value)
{
    return __builtin_bswap32(value);
}

std::uint16_t SwapBytes16(std::uint16_t value)
{
    return __builtin_bswap16(value);
}

std::string GetLocalHostName()
{
    char buffer[kHostNameBufferSize] = {};
    // The last byte of the zeroed buffer is never handed to gethostname, so the name always stays
    // NUL-terminated.
    if (::gethostname(buffer, sizeof buffer - 1) != 0)
        return {};
    return buffer;
}

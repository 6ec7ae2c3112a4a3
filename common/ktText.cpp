/*
 * ASCII-only case folding, white-space trimming and UTF-16 to UTF-8 conversion on byte strings.
 * Bytes outside A-Z and a-z pass through unchanged, so UTF-8 sequences are never altered by
 * folding. The trim functions return views into the caller's text, so that text must outlive the
 * result.
 */
#include "common/ktText.h"

#include <algorithm>
#include <cstdint>

char ToLowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char ToUpperAscii(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string ToLowerAscii(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = ToLowerAscii(c);
    return out;
}

std::string ToUpperAscii(std::string_view text)
{
    std::string out;
    // Built on AssignUpperAscii so both share one folding loop.
    AssignUpperAscii(out, text);
    return out;
}

void AssignUpperAscii(std::string& out, std::string_view text)
{
    out.assign(text);
    for (char& c : out)
        c = ToUpperAscii(c);
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    // Sizes are compared first, which also keeps std::equal from reading past the end of b.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ToLowerAscii(x) == ToLowerAscii(y); });
}

std::size_t FindNoCase(std::string_view haystack, std::string_view needle, std::size_t from)
{
    // A start beyond the end finds nothing; a start equal to the size still lets an empty needle
    // match there.
    if (from > haystack.size())
        return std::string_view::npos;
    auto it = std::search(haystack.begin() + static_cast<std::ptrdiff_t>(from), haystack.end(), needle.begin(),
                          needle.end(), [](char x, char y) { return ToLowerAscii(x) == ToLowerAscii(y); });
    // std::search returns the start for an empty needle, so an empty needle gives `from`; a
    // non-empty needle that is not found gives npos.
    return it == haystack.end() && !needle.empty() ? std::string_view::npos
                                                   : static_cast<std::size_t>(it - haystack.begin());
}

bool IsAsciiWhiteSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r'); // tab, LF, vertical tab, form feed, CR
}

std::string_view TrimWhiteSpace(std::string_view text)
{
    return TrimTrailingWhiteSpace(TrimLeadingWhiteSpace(text));
}

std::string_view TrimLeadingWhiteSpace(std::string_view text)
{
    const auto first = std::find_if_not(text.begin(), text.end(), IsAsciiWhiteSpace);
    // An all-blank text leaves first at end, giving an empty view.
    return text.substr(static_cast<std::size_t>(first - text.begin()));
}

std::string_view TrimTrailingWhiteSpace(std::string_view text)
{
    const auto last = std::find_if_not(text.rbegin(), text.rend(), IsAsciiWhiteSpace);
    // rend() minus the reverse iterator counts the bytes up to and including the last non-blank
    // one: "ab  " gives 2.
    return text.substr(0, static_cast<std::size_t>(text.rend() - last));
}

namespace {

void AppendCodePointAsUtf8(std::string& out, std::uint32_t code)
{
    // Standard UTF-8 lengths: one byte below 0x80, two below 0x800, three below 0x10000, otherwise
    // four.
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

} // namespace

std::size_t AppendUtf16AsUtf8(std::string& out, std::string_view bytes, bool bigEndian, bool last)
{
    const auto unitAt = [&](std::size_t i) -> std::uint32_t {
        const auto first = static_cast<std::uint8_t>(bytes[i]);
        const auto second = static_cast<std::uint8_t>(bytes[i + 1]);
        // Bytes are read as unsigned, so no sign bits leak into the code unit.
        return bigEndian ? (first << 8) | second : (second << 8) | first;
    };
    constexpr std::uint32_t kHighFirst = 0xD800, kHighLast = 0xDBFF, kLowFirst = 0xDC00, kLowLast = 0xDFFF;
    std::size_t i = 0;
    // An odd trailing byte is never read: with 5 bytes the loop takes units at 0 and 2 and stops
    // with i at 4.
    for (; i + 1 < bytes.size(); i += 2) {
        const std::uint32_t unit = unitAt(i);
        if (unit >= kHighFirst && unit <= kHighLast) {
            // i + 3 >= size means the low surrogate's two bytes are not all present.
            if (i + 3 >= bytes.size() && !last)
                return i; // the partner may come with the next call
            if (i + 3 < bytes.size()) {
                const std::uint32_t low = unitAt(i + 2);
                if (low >= kLowFirst && low <= kLowLast) {
                    // Example: D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                    // 0x1F600.
                    AppendCodePointAsUtf8(out, 0x10000 + ((unit - kHighFirst) << 10) + (low - kLowFirst));
                    i += 2;
                    continue;
                }
            }
        }
        // Any surrogate left here, high without a low partner or a lone low one, becomes "?".
        AppendCodePointAsUtf8(out, unit >= kHighFirst && unit <= kLowLast ? '?' : unit);
    }
    // With `last` the whole input counts as used, including an odd byte or a dangling high
    // surrogate.
    return last ? bytes.size() : i;
}

#include "common/ktText.h"

#include <algorithm>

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
    std::string out(text);
    for (char& c : out)
        c = ToUpperAscii(c);
    return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ToLowerAscii(x) == ToLowerAscii(y); });
}

std::size_t FindNoCase(std::string_view haystack, std::string_view needle, std::size_t from)
{
    if (from > haystack.size())
        return std::string_view::npos;
    auto it = std::search(haystack.begin() + static_cast<std::ptrdiff_t>(from), haystack.end(), needle.begin(),
                          needle.end(), [](char x, char y) { return ToLowerAscii(x) == ToLowerAscii(y); });
    return it == haystack.end() && !needle.empty() ? std::string_view::npos
                                                   : static_cast<std::size_t>(it - haystack.begin());
}

namespace {
constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";
}

bool IsAsciiWhiteSpace(char c)
{
    return kWhiteSpace.find(c) != std::string_view::npos;
}

std::string_view TrimWhiteSpace(std::string_view text)
{
    return TrimTrailingWhiteSpace(TrimLeadingWhiteSpace(text));
}

std::string_view TrimLeadingWhiteSpace(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(kWhiteSpace);
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

std::string_view TrimTrailingWhiteSpace(std::string_view text)
{
    const std::size_t last = text.find_last_not_of(kWhiteSpace);
    return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

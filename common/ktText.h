#pragma once
// Case handling for the whole project: texts are UTF-8 bytes, and comparisons
// "without regard to case" fold ASCII letters only. Header names are compared
// upper-cased the same way.

#include <string>
#include <string_view>

char ToLowerAscii(char c);
char ToUpperAscii(char c);
std::string ToLowerAscii(std::string_view text);
std::string ToUpperAscii(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);
// Position of `needle` in `haystack` ignoring ASCII case, or npos.
std::size_t FindNoCase(std::string_view haystack, std::string_view needle, std::size_t from = 0);
// Blank, tab, CR, LF, vertical tab or form feed.
bool IsAsciiWhiteSpace(char c);
// The text without white space at either end, at the start, or at the end.
std::string_view TrimWhiteSpace(std::string_view text);
std::string_view TrimLeadingWhiteSpace(std::string_view text);
std::string_view TrimTrailingWhiteSpace(std::string_view text);

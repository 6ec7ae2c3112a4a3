#pragma once
// Case handling for the whole project: texts are UTF-8 bytes, and comparisons
// "without regard to case" fold ASCII letters only. Header names are compared
// upper-cased the same way.

#include <cstddef>
#include <string>
#include <string_view>

char ToLowerAscii(char c);
char ToUpperAscii(char c);
std::string ToLowerAscii(std::string_view text);
std::string ToUpperAscii(std::string_view text);
// Sets `out` to `text` upper-cased, in the memory `out` already holds when it suffices.
void AssignUpperAscii(std::string& out, std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);
// Position of `needle` in `haystack` ignoring ASCII case, or npos.
std::size_t FindNoCase(std::string_view haystack, std::string_view needle, std::size_t from = 0);
// Blank, tab, CR, LF, vertical tab or form feed.
bool IsAsciiWhiteSpace(char c);
// The text without white space at either end, at the start, or at the end.
std::string_view TrimWhiteSpace(std::string_view text);
std::string_view TrimLeadingWhiteSpace(std::string_view text);
std::string_view TrimTrailingWhiteSpace(std::string_view text);

// Appends UTF-16 text (two-byte code units, little or big endian) to `out` as
// UTF-8; an unpaired surrogate becomes "?". Returns the bytes used: an odd
// byte at the end, or a high surrogate whose partner may follow, stay unused
// for the next call unless `last` is set (then the byte goes and the
// surrogate gives "?").
std::size_t AppendUtf16AsUtf8(std::string& out, std::string_view bytes, bool bigEndian, bool last);

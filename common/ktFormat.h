#pragma once
// printf-style formatting of user-visible texts and log lines. Every result is
// at most kMaxFormattedLength bytes; longer output is cut without notice.

#include "resources/TextId.h"

#include <ctime>
#include <string>

// The numbers of the string-table texts, as every caller names them.
using TextId = resources::TextId;

inline constexpr std::size_t kMaxFormattedLength = 1023;

// The company server's product name, replacing "$EX" in string-table texts.
inline constexpr const char* kExchangeProductName = "Exchange";

// Formats `format` with the values; "" for a null format.
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats the string-table text `id` after replacing every "$EX" in it by
// "Exchange" (arguments are never changed); "" when the table lacks the id.
std::string FormatResourceString(TextId id, ...);

// Sets `destination` to FormatString(format) with no values.
void AssignFormatted(std::string& destination, const char* format);

// A new copy of `text`.
std::string CopyText(const std::string& text);

// Replaces every occurrence of `find` by `replacement`.
void ReplaceChar(std::string& text, char find, char replacement);

// Replaces every "." by the first character of the current locale's decimal separator.
void UseLocaleDecimalSeparator(std::string& text);

// The local time `when` in the current locale's date and time form ("%c").
std::string LocalDateTimeText(std::time_t when);

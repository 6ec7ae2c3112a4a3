/*
 * Builds display texts: printf-style formatting into a fixed buffer, resource texts with their
 * product placeholder filled in, locale-dependent number and date forms, and small in-place
 * character edits.
 */
#include "common/ktFormat.h"

#include "resources/StringTable.h"

#include <algorithm>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace {

std::string FormatArgs(const char* format, va_list args)
{
    // The va_list is consumed here, so each caller starts and ends its own.
    char buffer[kMaxFormattedLength + 1] = {};
    // vsnprintf never writes past the buffer and always terminates, so the
    // text is cut after its 1023rd byte.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    return buffer;
}

std::string ReplaceProductPlaceholder(std::string text)
{
    static constexpr std::string_view placeholder = "$EX";
    // The search resumes after the inserted name, so a name that itself holds "$EX" is not
    // replaced again.
    for (std::size_t pos = text.find(placeholder); pos != std::string::npos;
         pos = text.find(placeholder, pos + std::char_traits<char>::length(kExchangeProductName)))
        text.replace(pos, placeholder.size(), kExchangeProductName);
    return text;
}

} // namespace

std::string FormatString(const char* format, ...)
{
    if (format == nullptr)
        return {};
    va_list args;
    va_start(args, format);
    std::string result = FormatArgs(format, args);
    va_end(args);
    return result;
}

std::string FormatResourceString(TextId id, ...)
{
    const char* text = resources::LookupString(id);
    // An unknown id gives an empty text, not a failure.
    if (text == nullptr)
        return {};
    const std::string format = ReplaceProductPlaceholder(text);
    va_list args;
    va_start(args, id);
    std::string result = FormatArgs(format.c_str(), args);
    va_end(args);
    return result;
}

void AssignFormatted(std::string& destination, const char* format)
{
    // Passing the text as the argument of "%s" keeps any "%" in it literal; a null text gives an
    // empty destination, because FormatString returns an empty text for a null format.
    destination = FormatString(format == nullptr ? nullptr : "%s", format);
}

std::string CopyText(const std::string& text)
{
    return text;
}

void ReplaceChar(std::string& text, char find, char replacement)
{
    std::replace(text.begin(), text.end(), find, replacement);
}

void UseLocaleDecimalSeparator(std::string& text)
{
    const lconv* conv = std::localeconv();
    if (conv == nullptr || conv->decimal_point == nullptr || conv->decimal_point[0] == '\0')
        return;
    // Every "." becomes the locale's first decimal character, including dots that are not decimal
    // points.
    ReplaceChar(text, '.', conv->decimal_point[0]);
}

std::string LocalDateTimeText(std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    char text[128] = {};
    // The locale's own date and time form, whatever it does with the year.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-y2k"
    const std::size_t length = std::strftime(text, sizeof text, "%c", &local);
#pragma GCC diagnostic pop
    return std::string(text, length);
}

/*
 * Turns the text of a Unix-style LIST reply into cFTPListEntry records: ParseFTPListing cuts the
 * text at CR, and ParseLine skips the five fields before the date with NextField, reads month, day
 * and time or year, and takes the next field as the name. The date becomes local midnight through
 * mktime, and a line whose day, year or date conversion fails is dropped.
 */
#include "common/cFTPListEntry.h"

#include "common/ktText.h"

#include <array>
#include <charconv>
#include <optional>

namespace {

constexpr std::array<std::string_view, 13> kMonths = {"jan", "feb", "mar", "apr", "may", "jun", "jul",
                                                      "aug", "sep", "oct", "nov", "dec", "???"};
// Fields before the month: permissions, link count, owner, group, size.
constexpr int kFieldsBeforeDate = 5;
constexpr int kLastDay = 31;
// Years the date conversion is asked about; others make the line unusable.
constexpr int kFirstYear = 1;
constexpr int kLastYear = 9999;
// The next blank-separated field of `rest`, leading white space skipped.
std::string_view NextField(std::string_view& rest)
{
    while (!rest.empty() && IsAsciiWhiteSpace(rest.front()))
        rest.remove_prefix(1);
    // With no blank left, find gives npos and the field runs to the end of rest; a name therefore
    // stops at its first blank.
    const std::size_t end = std::min(rest.find(' '), rest.size());
    const std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end);
    return field;
}

std::optional<int> WholeNumber(std::string_view text)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A field with anything after the digits, such as "12a", or a value beyond int fails; "-3"
    // parses, and the day check later refuses it.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// January for "???" and for anything that is not a month name.
int MonthNumber(std::string_view field)
{
    const std::string lower = ToLowerAscii(field);
    for (std::size_t i = 0; i < 12; ++i)
        if (lower == kMonths[i])
            return static_cast<int>(i) + 1;
    return 1;
}

std::optional<std::time_t> LocalMidnight(int year, int month, int day)
{
    std::tm date{};
    date.tm_year = year - 1900;
    date.tm_mon = month - 1;
    date.tm_mday = day;
    date.tm_isdst = -1; // the platform decides on daylight-saving time
    const std::time_t time = std::mktime(&date);
    // mktime gives -1 when it cannot represent the date, and the line is then dropped.
    if (time == static_cast<std::time_t>(-1))
        return std::nullopt;
    return time;
}

int LocalYear(std::time_t now)
{
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_year + 1900;
}

std::string_view Trimmed(std::string_view line)
{
    while (!line.empty() && IsAsciiWhiteSpace(line.front()))
        line.remove_prefix(1);
    while (!line.empty() && IsAsciiWhiteSpace(line.back()))
        line.remove_suffix(1);
    return line;
}

std::optional<cFTPListEntry> ParseLine(std::string_view line, std::time_t now)
{
    line = Trimmed(line);
    if (line.empty() || line.front() == 'd')
        return std::nullopt;
    for (int i = 0; i < kFieldsBeforeDate; ++i)
        NextField(line);
    const int month = MonthNumber(NextField(line));
    const std::optional<int> day = WholeNumber(NextField(line));
    const std::string_view timeOrYear = NextField(line);
    cFTPListEntry entry;
    entry.m_Name = std::string(NextField(line));
    // An empty name means the line ran out of fields before the ninth.
    if (!day || *day < 1 || *day > kLastDay || entry.m_Name.empty())
        return std::nullopt;

    std::optional<std::time_t> time;
    if (timeOrYear.find(':') != std::string_view::npos) {
        const int year = LocalYear(now);
        time = LocalMidnight(year, month, *day);
        // A time of day means a date within the last year: read in March, a November entry would
        // lie ahead in this year and so takes last year's.
        if (time && *time > now)
            time = LocalMidnight(year - 1, month, *day);
    } else if (const std::optional<int> year = WholeNumber(timeOrYear);
               year && *year >= kFirstYear && *year <= kLastYear) {
        time = LocalMidnight(*year, month, *day);
    }
    if (!time)
        return std::nullopt;
    entry.m_Time = *time;
    return entry;
}

} // namespace

void ParseFTPListing(std::string_view listing, std::vector<cFTPListEntry>& entries, std::time_t now)
{
    for (;;) {
        const std::size_t end = listing.find('\r');
        if (end == std::string_view::npos)
            return;
        const std::string_view line = listing.substr(0, end);
        listing.remove_prefix(end);
        // The whole run of CR and LF after a line is skipped, so CR LF ends a line once and empty
        // lines between entries give nothing.
        while (!listing.empty() && (listing.front() == '\r' || listing.front() == '\n'))
            listing.remove_prefix(1);
        if (std::optional<cFTPListEntry> entry = ParseLine(line, now))
            entries.push_back(std::move(*entry));
    }
}

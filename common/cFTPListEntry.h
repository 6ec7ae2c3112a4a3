#pragma once
// One entry of an FTP directory listing, and the parser of the long Unix
// listing form (permissions, links, owner, group, size, month, day, time or
// year, name) that servers send for LIST.
//
// Hostile input: the listing text comes from the server. Lines whose fields
// do not form a date are skipped; numbers are read with range checks.

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

class cFTPListEntry {
public:
    std::string m_Name;
    // Local midnight of the listed day, in seconds since 1970-01-01 UTC.
    std::time_t m_Time = 0;
};

// Appends an entry for every file line of `listing` to `entries`. Lines end at
// CR; a last line without CR, directories (lines starting with "d") and lines
// without a usable date are skipped. A name keeps only its first word. A
// listed time of day (instead of a year) means the current local year as of
// `now`, or the year before when that day is still ahead.
void ParseFTPListing(std::string_view listing, std::vector<cFTPListEntry>& entries, std::time_t now);

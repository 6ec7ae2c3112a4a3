// FTP listings: one entry at most per line, every name a single word of the
// listing, and each line read alone gives the entry it gave in the listing.

#include "common/cFTPListEntry.h"
#include "tests/fuzz/FuzzSupport.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    // A current time between 1970 and about 2106.
    std::time_t now = 0;
    for (int i = 0; i < 4; ++i)
        now = now << 8 | input.TakeByte();
    const std::string_view listing = input.Rest();

    std::vector<cFTPListEntry> entries(1);
    ParseFTPListing(listing, entries, now);
    entries.erase(entries.begin());
    FUZZ_CHECK(entries.size() <= static_cast<std::size_t>(std::count(listing.begin(), listing.end(), '\r')));
    for (const cFTPListEntry& entry : entries) {
        FUZZ_CHECK(!entry.m_Name.empty());
        FUZZ_CHECK(entry.m_Name.find(' ') == std::string::npos);
        FUZZ_CHECK(entry.m_Name.find('\r') == std::string::npos);
        FUZZ_CHECK(listing.find(entry.m_Name) != std::string_view::npos);
    }

    // Each line alone gives what it gave in the listing.
    std::vector<cFTPListEntry> oneByOne;
    std::string_view rest = listing;
    for (std::size_t cr; (cr = rest.find('\r')) != std::string_view::npos; rest.remove_prefix(cr + 1))
        ParseFTPListing(rest.substr(0, cr + 1), oneByOne, now);
    FUZZ_CHECK(oneByOne.size() == entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        FUZZ_CHECK(oneByOne[i].m_Name == entries[i].m_Name && oneByOne[i].m_Time == entries[i].m_Time);
    return 0;
}

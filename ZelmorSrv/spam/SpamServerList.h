#pragma once
// The download of DNS blacklist zones: the list "spamservers.xml" is fetched
// over HTTP from the list server (the setting SpamServerListHost; empty means
// none is asked), kept in the program folder, and every zone it names that is
// not configured yet is added to the settings' zone list (in memory: it is
// stored with the next save of the settings).
//
// The list: the element "lists" (any letter case); each child element stands
// for one zone, its element name (lower-cased, without surrounding blanks)
// being the zone's name.
//
// Hostile input: the download. It is read with the limits of HttpGet.h and
// ktXML_Element.h, and stops at kXmlMaxFileBytes, the most the list's loader
// takes (a larger one is never held whole); it is data only. A zone name must
// be a host name (IsHostName) or it is left out, so the list cannot steer the
// DNS queries of the spam check beyond asking a zone. The zone list grows to
// its limit (kSpamserversLimit, config/ListLimits.h) and no further: the
// list's first new zones fill it, the rest are left out and counted. A
// download that failed, or that is not a list, keeps the last good file and
// adds nothing.
//
// Threads: the calling thread; the fetch pumps its event loop.

#include "config/Zelmor_Configuration.h"

#include <string>
#include <string_view>
#include <vector>

class SpamServerList {
public:
    // The list's file name in the program folder.
    static constexpr const char* kFileName = "spamservers.xml";

    // What a merge did.
    struct Merged {
        bool list = false;                // the text is a list (it parsed and has "lists")
        std::vector<std::string> added;   // zones appended, in list order
        std::vector<std::string> refused; // names left out: not host names
        std::size_t leftOut = 0;          // new zones left out: the zone list was full
    };

    // Appends the zones of the list `text` that `zones` lacks (names compared
    // exactly, after lower-casing the list's) while `zones` holds fewer than
    // kSpamserversLimit.
    static Merged Merge(std::string_view text, std::vector<Spamserver_Properties>& zones);

    // A host name of at least two labels: each of 1 to 63 letters, digits and
    // hyphens, no hyphen at either end; at most 253 characters in all.
    static bool IsHostName(std::string_view name);

    // Fetches the list, keeps it when it is one, and merges it into
    // settings.Spamservers. Returns what failed or what was left out (""
    // when the whole list was merged); a failed download says why in the
    // HTTP client's words, with the status of the reply (0 when none came).
    static std::string Update(Zelmor_Configuration& settings);
};

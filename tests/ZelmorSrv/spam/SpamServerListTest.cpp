// The DNS blacklist zone list: the merge as a table, the zone list's limit,
// and the download against a scripted web server (a good list, downloads
// that fail, and downloads beyond the size of a list).

#include "ZelmorSrv/spam/SpamServerList.h"
#include "common/ktFormat.h"
#include "common/ktXML_Element.h"
#include "config/ListLimits.h"
#include "tests/support/ProgramFolderForTest.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

std::vector<std::string> Names(const std::vector<Spamserver_Properties>& zones)
{
    std::vector<std::string> names;
    for (const Spamserver_Properties& zone : zones)
        names.push_back(zone.ZoneName);
    return names;
}

// Each row hands one downloaded text to Merge against the same two configured zones. `list` says
// whether the text was taken as a list of zones at all, `added` holds the zones appended, and
// `refused` holds the element names that were not taken as host names.
TEST(SpamServerListTest, Merge)
{
    struct Case {
        const char* name;
        const char* text;
        bool list;
        std::vector<std::string> added;
        std::vector<std::string> refused;
    };
    // The upper-case row shows that an incoming name is lowered to "mixed.example.org" and is
    // still added beside the configured "Mixed.Example.org". A zone named twice is added once. The
    // failed, cut-short and wrongly rooted texts give list false and add nothing.
    const Case cases[] = {
        {"new zone", "<lists><new.example.org>1</new.example.org></lists>", true, {"new.example.org"}, {}},
        {"known zone", "<lists><known.example.org>1</known.example.org></lists>", true, {}, {}},
        {"upper case, a configured zone differing only in case",
         "<?xml version=\"1.0\"?><LISTS><MIXED.Example.org>1</MIXED.Example.org></LISTS>",
         true,
         {"mixed.example.org"},
         {}},
        {"twice",
         "<lists><twice.example.org>1</twice.example.org><twice.example.org>2</twice.example.org></lists>",
         true,
         {"twice.example.org"},
         {}},
        {"hostile names",
         "<lists><x y=\"1\">1</x><a..b.example>1</a..b.example><-bad.example>1</-bad.example>"
         "<single>1</single><under_score.example>1</under_score.example><ok.example.net>1</ok.example.net></lists>",
         true,
         {"ok.example.net"},
         {"x y=\"1\"", "a..b.example", "-bad.example", "single", "under_score.example"}},
        {"failed download", "<HTTPFAILED>", false, {}, {}},
        {"cut short", "<lists><new.example.org>1</new.exa", false, {}, {}},
        {"no list", "<other><new.example.org>1</new.example.org></other>", false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The zones are rebuilt for every row, because Merge appends to this vector in place and
        // an earlier row would otherwise change the next one.
        std::vector<Spamserver_Properties> zones = {{"known.example.org"}, {"Mixed.Example.org"}};
        const SpamServerList::Merged merged = SpamServerList::Merge(c.text, zones);
        EXPECT_EQ(merged.list, c.list);
        EXPECT_EQ(merged.added, c.added);
        EXPECT_EQ(merged.refused, c.refused);
        // Merge keeps the configured zones first and in their own spelling, then appends the added
        // zones in the order they were merged.
        std::vector<std::string> expected = {"known.example.org", "Mixed.Example.org"};
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        EXPECT_EQ(Names(zones), expected);
    }
    // 64 characters in one label are refused and 63 are taken, which is the length limit of a DNS
    // label.
    EXPECT_FALSE(SpamServerList::IsHostName(std::string(64, 'a') + ".example"));
    EXPECT_TRUE(SpamServerList::IsHostName(std::string(63, 'a') + ".example"));
}

// A list of `count` zones new to the settings, "new0.example.net" and on.
std::string NewZones(std::size_t count)
{
    // With count 2 this gives
    // "<lists><new0.example.net>1</new0.example.net><new1.example.net>1</new1.example.net></lists>".
    // None of these names collides with the "zoneN.example.org" names configured below.
    std::string list = "<lists>";
    for (std::size_t i = 0; i < count; ++i)
        list += "<new" + std::to_string(i) + ".example.net>1</new" + std::to_string(i) + ".example.net>";
    return list + "</lists>";
}

// The zone list never grows beyond its limit: the list's first new zones
// fill it, the rest are left out and counted.
TEST(SpamServerListTest, MergeKeepsTheZoneListLimit)
{
    const auto max = static_cast<std::size_t>(kSpamserversLimit.max);
    struct Case {
        const char* name;
        std::size_t configured;
        std::size_t listed;
        std::size_t added;
    };
    // With 2 configured zones, max-2 listed zones fit exactly. With 5*max listed, the first max-2
    // fill the list and 5*max-(max-2) are left out. With the list already full, all 3 are left
    // out.
    const Case cases[] = {
        {"room for all", 2, max - 2, max - 2},
        {"room for some", 2, 5 * max, max - 2},
        {"full", max, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Spamserver_Properties> zones;
        for (std::size_t i = 0; i < c.configured; ++i)
            zones.push_back({"zone" + std::to_string(i) + ".example.org"});
        const SpamServerList::Merged merged = SpamServerList::Merge(NewZones(c.listed), zones);
        EXPECT_TRUE(merged.list);
        EXPECT_EQ(merged.added.size(), c.added);
        // leftOut counts the listed zones that are new but found no room, so it is listed minus
        // added in every row.
        EXPECT_EQ(merged.leftOut, c.listed - c.added);
        ASSERT_EQ(zones.size(), c.configured + c.added);
        if (c.added > 0) {
            // The last zone added is new(added-1), so room is filled from the front of the list.
            // For "room for some" that runs new0 through new(max-3).
            EXPECT_EQ(zones.back().ZoneName, "new" + std::to_string(c.added - 1) + ".example.net");
        }
    }
}

// Only a download that is a list replaces the kept file and adds zones.
TEST(SpamServerListTest, DownloadKeepsTheLastGoodList)
{
    const std::string list = "<lists><bl.example.org>1</bl.example.org></lists>";
    // The four scripted replies answer the four Update calls below that contact the server, in
    // turn. They are a good list, a 500 whose body is a list, a body cut short of its announced
    // 500 bytes, and a complete 200 reply that is not a list.
    ScriptedHttpServer server({
        {"HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(list.size()) + "\r\n\r\n" + list},
        {"HTTP/1.0 500 Broken\r\n\r\n<lists><other.example.org>1</other.example.org></lists>"},
        {"HTTP/1.0 200 OK\r\nContent-Length: 500\r\n\r\n<lists><other.example.org>1</other"},
        {"HTTP/1.0 200 OK\r\n\r\n<html>moved</html>"},
    });
    TempDir folder;
    const ProgramFolderForTest programFolder(folder.Path().string() + "/");
    Zelmor_Configuration settings;
    settings.External_source_IP = "Default";
    // Without SpamServerListHost, Update returns its reason at once. The first scripted reply is
    // therefore left for the next call.
    EXPECT_EQ(SpamServerList::Update(settings), "no list server is set");

    settings.SpamServerListHost = server.HostPort();
    EXPECT_EQ(SpamServerList::Update(settings), "");
    // ProgramFolderForTest points the program folder at the temporary folder, so the kept list
    // lands there and is removed with it.
    const std::string kept = settings.ProgramFolder() + SpamServerList::kFileName;
    EXPECT_EQ(ReadTextFile(kept), list);
    EXPECT_EQ(Names(settings.Spamservers), std::vector<std::string>{"bl.example.org"});
    EXPECT_TRUE(server.Requests()[0].starts_with("GET http://" + server.HostPort() + "/spamservers.xml "));

    // None of the three failures replaces the kept file or the zones from the first download. The
    // 500 reply fails even though its body is a valid list.
    for (const char* failure :
         {"the download failed: the reply's status is not a success (HTTP status 500)",
          "the download failed: the connection ended before the reply was complete (HTTP status 200)",
          "the download is not a list of zones"}) {
        EXPECT_EQ(SpamServerList::Update(settings), failure);
        EXPECT_EQ(ReadTextFile(kept), list);
        EXPECT_EQ(Names(settings.Spamservers), std::vector<std::string>{"bl.example.org"});
    }
}

// The download stops at the size the list's loader takes, with a length
// given or without one; a list of that size is taken. Zones beyond the zone
// list's limit are left out and said.
TEST(SpamServerListTest, DownloadStopsAtTheSizeOfAList)
{
    const std::string head = "<lists><big.example.org>";
    const std::string tail = "</big.example.org></lists>";
    // listOf(size) pads the element text with 'x' so that the whole list is exactly `size` bytes
    // long. `size` must be at least head.size()+tail.size().
    const auto listOf = [&](std::size_t size) {
        return head + std::string(size - head.size() - tail.size(), 'x') + tail;
    };
    // `largest` is exactly kXmlMaxFileBytes long and `tooLarge` is one byte more. This places the
    // two cases on either side of the loader's limit.
    const std::string largest = listOf(kXmlMaxFileBytes);
    const std::string tooLarge = listOf(kXmlMaxFileBytes + 1);
    const auto withLength = [](const std::string& body) {
        return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    const auto max = static_cast<std::size_t>(kSpamserversLimit.max);
    // The replies are taken in order: the oversized list with and without a Content-Length, then
    // the largest list, then max+5 new zones.
    ScriptedHttpServer server({
        {withLength(tooLarge)},
        {"HTTP/1.0 200 OK\r\n\r\n" + tooLarge},
        {withLength(largest)},
        {withLength(NewZones(max + 5))},
    });
    TempDir folder;
    const ProgramFolderForTest programFolder(folder.Path().string() + "/");
    Zelmor_Configuration settings;
    settings.External_source_IP = "Default";
    settings.SpamServerListHost = server.HostPort();
    const std::string kept = settings.ProgramFolder() + SpamServerList::kFileName;

    const std::string refused =
        FormatResourceString(TextId::ZoneListTooLarge, static_cast<unsigned long long>(kXmlMaxFileBytes));
    // Both oversized replies are refused with the same text. No earlier list exists here, so no
    // file is written and no zone is added.
    for (const char* how : {"with its length", "without"}) {
        SCOPED_TRACE(how);
        EXPECT_EQ(SpamServerList::Update(settings), refused);
        EXPECT_FALSE(std::filesystem::exists(kept));
        EXPECT_TRUE(settings.Spamservers.empty());
    }

    // A list of exactly the limit is taken, written whole and merged.
    EXPECT_EQ(SpamServerList::Update(settings), "");
    EXPECT_EQ(ReadTextFile(kept), largest);
    EXPECT_EQ(Names(settings.Spamservers), std::vector<std::string>{"big.example.org"});

    // With big.example.org already configured, max-1 places remain. Of the max+5 listed zones,
    // new0 through new(max-2) are added and 6 are left out, and the text reports 6 and the limit.
    EXPECT_EQ(SpamServerList::Update(settings), FormatResourceString(TextId::ZonesLeftOut, 6, kSpamserversLimit.max));
    EXPECT_EQ(settings.Spamservers.size(), max);
    EXPECT_EQ(settings.Spamservers.back().ZoneName, "new" + std::to_string(max - 2) + ".example.net");
}

} // namespace

// The DNS blacklist zone list: the merge as a table, and the download against
// a scripted web server (a good list, then downloads that fail).

#include "ZelmorSrv/spam/SpamServerList.h"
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

TEST(SpamServerListTest, Merge)
{
    struct Case {
        const char* name;
        const char* text;
        bool list;
        std::vector<std::string> added;
        std::vector<std::string> refused;
    };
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
        std::vector<Spamserver_Properties> zones = {{"known.example.org"}, {"Mixed.Example.org"}};
        const SpamServerList::Merged merged = SpamServerList::Merge(c.text, zones);
        EXPECT_EQ(merged.list, c.list);
        EXPECT_EQ(merged.added, c.added);
        EXPECT_EQ(merged.refused, c.refused);
        std::vector<std::string> expected = {"known.example.org", "Mixed.Example.org"};
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        EXPECT_EQ(Names(zones), expected);
    }
    EXPECT_FALSE(SpamServerList::IsHostName(std::string(64, 'a') + ".example"));
    EXPECT_TRUE(SpamServerList::IsHostName(std::string(63, 'a') + ".example"));
}

// Only a download that is a list replaces the kept file and adds zones.
TEST(SpamServerListTest, DownloadKeepsTheLastGoodList)
{
    const std::string list = "<lists><bl.example.org>1</bl.example.org></lists>";
    ScriptedHttpServer server({
        {"HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(list.size()) + "\r\n\r\n" + list},
        {"HTTP/1.0 500 Broken\r\n\r\n<lists><other.example.org>1</other.example.org></lists>"},
        {"HTTP/1.0 200 OK\r\nContent-Length: 500\r\n\r\n<lists><other.example.org>1</other"},
        {"HTTP/1.0 200 OK\r\n\r\n<html>moved</html>"},
    });
    TempDir folder;
    Zelmor_Configuration settings;
    settings.ProgramFolder = folder.Path().string() + "/";
    settings.External_source_IP = "Default";
    EXPECT_EQ(SpamServerList::Update(settings), "no list server is set");

    settings.SpamServerListHost = server.HostPort();
    EXPECT_EQ(SpamServerList::Update(settings), "");
    const std::string kept = settings.ProgramFolder + SpamServerList::kFileName;
    EXPECT_EQ(ReadTextFile(kept), list);
    EXPECT_EQ(Names(settings.Spamservers), std::vector<std::string>{"bl.example.org"});
    EXPECT_TRUE(server.Requests()[0].starts_with("GET http://" + server.HostPort() + "/spamservers.xml "));

    for (const char* failure : {"the download failed (HTTP status 500)", "the download failed (HTTP status 200)",
                                "the download is not a list of zones"}) {
        EXPECT_EQ(SpamServerList::Update(settings), failure);
        EXPECT_EQ(ReadTextFile(kept), list);
        EXPECT_EQ(Names(settings.Spamservers), std::vector<std::string>{"bl.example.org"});
    }
}

} // namespace

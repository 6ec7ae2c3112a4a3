// The address cache and its file "ipcache.tmp"; look-ups that need no DNS.

#include "ZelmorSrv/cycle/HostResolution.h"
#include "tests/ZelmorSrv/cycle/CycleTestSupport.h"

#include <arpa/inet.h>

#include <algorithm>
#include <filesystem>

namespace {

using archive_bytes::Checked;

const std::string kCacheFile = "ipcache.tmp";
// The warning a failed load or save of the cache file must log; the damage cases below count it
// and expect it exactly once where it appears.
const std::string kFileError = "WARNING: Error reading or writing file ipcache.tmp!";

// Version 1, two entries: "mail.example.com" -> "10.0.0.5", "Pop.Example.net" -> "192.168.1.10".
const std::string kGoldenCache = std::string("\x01\x00\x00\x00"
                                             "\x02\x00\x00\x00",
                                             8) +
                                 "\x10mail.example.com"
                                 "\x08"
                                 "10.0.0.5"
                                 "\x0fPop.Example.net"
                                 "\x0c"
                                 "192.168.1.10";

class HostResolutionTest : public CycleTest {
protected:
    // Puts the two entries that kGoldenCache describes into the cycle's cache, in the order the
    // saved file lists them.
    void FillTwo()
    {
        cycle.CacheAddress("mail.example.com", "10.0.0.5");
        cycle.CacheAddress("Pop.Example.net", "192.168.1.10");
    }
};

TEST(FormatARecordAddress, FirstByteFirst)
{
    EXPECT_EQ(FormatARecordAddress(inet_addr("10.1.2.3")), "10.1.2.3");
    EXPECT_EQ(FormatARecordAddress(inet_addr("255.255.255.254")), "255.255.255.254");
    EXPECT_EQ(FormatARecordAddress(0), "0.0.0.0");
}

TEST_F(HostResolutionTest, TheFirstAddressOfANameStaysAndNamesCompareExactly)
{
    FillTwo();
    // A second address for a name already cached is ignored, not stored over the first, so the
    // cache still holds two entries.
    cycle.CacheAddress("mail.example.com", "10.0.0.6");
    EXPECT_EQ(cycle.GetCachedAddress("mail.example.com"), "10.0.0.5");
    // Look-ups compare names case-sensitively, and a name not found comes back unchanged in place
    // of an address.
    EXPECT_EQ(cycle.GetCachedAddress("Mail.example.com"), "Mail.example.com");
    EXPECT_EQ(cycle.GetCachedAddress("unknown.example"), "unknown.example");
    EXPECT_EQ(cycle.m_HostCache.size(), 2U);
}

TEST_F(HostResolutionTest, DottedAddressIsReturnedAndNotCached)
{
    // A name already in dotted form is handed back as it is, with no DNS query and no cache entry.
    EXPECT_EQ(cycle.ResolveHost("192.168.1.10"), "192.168.1.10");
    EXPECT_TRUE(cycle.m_HostCache.empty());
}

TEST_F(HostResolutionTest, SaveWritesTheArchiveLayoutAndLoadReadsItBack)
{
    FillTwo();
    cycle.SaveIpCache();
    // The file must hold the golden layout wrapped by Checked, and be readable and writable by its
    // owner only.
    EXPECT_EQ(ReadTextFile(File(kCacheFile)), Checked(kGoldenCache));
    EXPECT_EQ(std::filesystem::status(File(kCacheFile)).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // The fresh cycle's own entry must not survive: loading replaces the cache instead of adding
    // to it, and keeps the file's order.
    RecordingCycle fresh([this] { return m_Now; });
    fresh.CacheAddress("stale.example", "10.9.9.9");
    fresh.LoadIpCache();
    ASSERT_EQ(fresh.m_HostCache.size(), 2U);
    EXPECT_EQ(fresh.m_HostCache[1].m_Name, "Pop.Example.net");
    EXPECT_EQ(fresh.m_HostCache[1].m_Address, "192.168.1.10");
    EXPECT_TRUE(fresh.log.empty());

    cycle.ClearIpCache();
    cycle.SaveIpCache();
    // Even an empty cache saves its version and a count of zero.
    EXPECT_EQ(ReadTextFile(File(kCacheFile)), Checked(std::string("\x01\x00\x00\x00\x00\x00\x00\x00", 8)));
}

// A file that fails its checksum is an empty cache, logged once; one written
// before files had checksums reads as it always did, keeping the entries
// read before any damage.
TEST_F(HostResolutionTest, DamagedOrMissingFiles)
{
    // Flips the low bit of the last digit of the first address inside the checked copy, so the
    // text still parses but the checksum no longer matches.
    std::string flipped = Checked(kGoldenCache);
    flipped[flipped.find("10.0.0.5") + 7] ^= 0x01; // "10.0.0.4"

    struct Case {
        const char* what;
        std::string content; // written as the file; "-" for no file
        std::size_t entriesKept;
        bool logged;
    };
    const Case cases[] = {
        {"no file", "-", 0, false},
        {"checked", Checked(kGoldenCache), 2, false},
        {"a flipped bit in a checked file", flipped, 0, true},
        {"without a checksum", kGoldenCache, 2, false},
        {"cut in the second entry", kGoldenCache.substr(0, kGoldenCache.size() - 3), 1, true},
        {"cut in the count", kGoldenCache.substr(0, 6), 0, true},
        {"count larger than the entries", std::string("\x01\x00\x00\x00\xff\xff\xff\x7f", 8), 0, true},
        {"empty file", "", 0, true},
    };
    // Each case starts with the file removed and a new cycle, so neither entries nor log lines
    // carry over between cases.
    for (const Case& c : cases) {
        std::filesystem::remove(File(kCacheFile));
        if (c.content != "-")
            WriteTextFile(File(kCacheFile), c.content);
        RecordingCycle loading([this] { return m_Now; });
        loading.LoadIpCache();
        EXPECT_EQ(loading.m_HostCache.size(), c.entriesKept) << c.what;
        EXPECT_EQ(std::count(loading.log.begin(), loading.log.end(), kFileError), c.logged ? 1 : 0) << c.what;
        // Wherever entries survive, the first one read must be the intact mail entry.
        if (c.entriesKept > 0) {
            EXPECT_EQ(loading.GetCachedAddress("mail.example.com"), "10.0.0.5") << c.what;
        }
    }
}

TEST_F(HostResolutionTest, AFailedSaveIsLoggedAndKeepsTheOldFile)
{
    FillTwo();
    cycle.SaveIpCache();
    cycle.CacheAddress("new.example", "10.0.0.9");
    // Points the program folder at one that does not exist, so the second save cannot write; the
    // file from the first save must stay byte for byte.
    TheMessageStore().SetFolder((m_Dir.Path() / "missing").string() + "/");
    cycle.SaveIpCache();
    EXPECT_TRUE(cycle.Logged(kFileError));
    EXPECT_EQ(ReadTextFile(File(kCacheFile)), Checked(kGoldenCache));
}

} // namespace

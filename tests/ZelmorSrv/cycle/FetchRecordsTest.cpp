#include "ZelmorSrv/cycle/StateJournal.h"
#include "tests/ZelmorSrv/cycle/CycleTestSupport.h"
#include "tests/ZelmorSrv/cycle/HeapMeter.h"

#include <filesystem>
#include <functional>

namespace {

using FetchRecordsTest = CycleTest;

using archive_bytes::Checked;
using archive_bytes::Int;
using archive_bytes::Text;

TEST_F(FetchRecordsTest, UidFilesHaveTheArchiveLayout)
{
    cycle.SaveDownloadedUids();
    EXPECT_EQ(ReadTextFile(File("msguids.tmp")), Checked(Int(1) + Int(0)));

    // A 300-character key takes the 0xFF prefix and a 16-bit length; a time
    // after 2038 is stored in the unsigned field and reads back as written.
    const std::string key = "pop.example!anna! " + std::string(280, 'u') + "\r\n";
    const std::int64_t after2038 = 2'200'000'000;
    cycle.m_DownloadedUids = {{key, after2038, true}};
    cycle.SaveDownloadedUids();
    const std::string expected = Checked(Int(1) + Int(1) + std::string("\xFF", 1) + std::string("\x2C\x01", 2) + key +
                                         std::string("\x00\x56\x21\x83", 4));
    EXPECT_EQ(ReadTextFile(File("msguids.tmp")), expected);
    EXPECT_EQ(ReadTextFile(File("msguids2.bak")), expected);

    cycle.LoadDownloadedUids();
    ASSERT_EQ(cycle.m_DownloadedUids.size(), 1U);
    EXPECT_EQ(cycle.m_DownloadedUids[0].m_Key, key);
    EXPECT_EQ(cycle.m_DownloadedUids[0].m_Time, after2038);
    EXPECT_FALSE(cycle.m_DownloadedUids[0].m_bDeletedOnServer); // not stored
    EXPECT_TRUE(cycle.log.empty());
}

TEST_F(FetchRecordsTest, LargeUidListIsWrittenByteForByteAndATimeThatDoesNotFitKeepsTheOldFiles)
{
    // Records over several write blocks, keys of varying length.
    std::vector<cUID_Downloaded> records;
    std::string expected = Int(1) + Int(6000);
    for (int i = 0; i < 6000; ++i) {
        const std::string key =
            "pop.example!anna!" + std::string(static_cast<std::size_t>(i % 50), 'k') + std::to_string(i);
        records.push_back({key, 1'000'000 + i, false});
        expected += Text(key) + Int(1'000'000 + i);
    }
    ASSERT_GT(expected.size(), 3 * ktArchive::kPassOnBlock);
    expected = Checked(expected);
    const auto setRecords = [&] {
        cycle.ClearDownloadedUids();
        for (const cUID_Downloaded& record : records)
            cycle.m_DownloadedUids.push_back(record);
    };
    setRecords();
    cycle.SaveDownloadedUids();
    EXPECT_EQ(ReadTextFile(File("msguids.tmp")), expected);
    EXPECT_EQ(ReadTextFile(File("msguids2.bak")), expected);
    cycle.LoadDownloadedUids();
    ASSERT_EQ(cycle.m_DownloadedUids.size(), records.size());
    EXPECT_EQ(cycle.m_DownloadedUids.back().m_Key, records.back().m_Key);
    EXPECT_EQ(cycle.m_DownloadedUids.back().m_Time, records.back().m_Time);
    EXPECT_TRUE(cycle.log.empty());

    // A time that does not fit, after the first blocks went out: both files stay as they were.
    records[5000].m_Time = -1;
    setRecords();
    cycle.SaveDownloadedUids();
    EXPECT_EQ(ReadTextFile(File("msguids.tmp")), expected);
    EXPECT_EQ(ReadTextFile(File("msguids2.bak")), expected);
    EXPECT_EQ(cycle.log, std::vector<std::string>{"WARNING: Error reading or writing file msguids.tmp!"});
}

TEST_F(FetchRecordsTest, DamagedOrMissingUidFileFallsBackToTheBackup)
{
    cycle.m_DownloadedUids = {{"a!b!1", 100, false}, {"a!b!2", 200, false}};
    cycle.SaveDownloadedUids();
    const std::string good = ReadTextFile(File("msguids.tmp"));

    WriteTextFile(File("msguids.tmp"), good.substr(0, good.size() - 3)); // cut short
    cycle.LoadDownloadedUids();
    EXPECT_EQ(cycle.m_DownloadedUids.size(), 2U);
    EXPECT_EQ(cycle.log, std::vector<std::string>{"WARNING: Error reading or writing file msguids.tmp!"});

    std::filesystem::remove(File("msguids2.bak"));
    cycle.log.clear();
    cycle.LoadDownloadedUids(); // damaged, and no backup
    EXPECT_TRUE(cycle.m_DownloadedUids.empty());
    EXPECT_EQ(cycle.log, (std::vector<std::string>{"WARNING: Error reading or writing file msguids.tmp!",
                                                   "WARNING: Error reading or writing file msguids2.bak!"}));

    std::filesystem::remove(File("msguids.tmp"));
    cycle.log.clear();
    cycle.LoadDownloadedUids(); // a fresh installation: no warning
    EXPECT_TRUE(cycle.m_DownloadedUids.empty());
    EXPECT_TRUE(cycle.log.empty());
}

// One flipped bit in a record that still reads: the main file fails its
// checksum and the backup holds the records (a wrong key would let a mail
// that was never fetched be deleted on the server, or fetch one twice).
TEST_F(FetchRecordsTest, FlippedBitInTheUidFileFallsBackToTheBackup)
{
    cycle.m_DownloadedUids = {{"a!b! uid1\r\n", 100, false}, {"a!b! uid2\r\n", 200, false}};
    cycle.SaveDownloadedUids();
    std::string bytes = ReadTextFile(File("msguids.tmp"));
    bytes[bytes.find("uid2") + 3] ^= 0x01; // "uid3"
    WriteTextFile(File("msguids.tmp"), bytes);

    cycle.LoadDownloadedUids();
    ASSERT_EQ(cycle.m_DownloadedUids.size(), 2U);
    EXPECT_TRUE(cycle.m_DownloadedUids.Find("a!b! uid2\r\n"));
    EXPECT_FALSE(cycle.m_DownloadedUids.Find("a!b! uid3\r\n"));
    EXPECT_EQ(cycle.log, std::vector<std::string>{"WARNING: Error reading or writing file msguids.tmp!"});

    // A file written before files had checksums reads as it always did.
    WriteTextFile(File("msguids.tmp"), Int(1) + Int(1) + Text("a!b! old\r\n") + Int(300));
    cycle.log.clear();
    cycle.LoadDownloadedUids();
    ASSERT_EQ(cycle.m_DownloadedUids.size(), 1U);
    EXPECT_TRUE(cycle.log.empty());
}

// A short text that differs for every record number.
std::string Numbered(const char* prefix, std::size_t number)
{
    std::string text = prefix;
    for (; number != 0; number /= 36)
        text += "0123456789abcdefghijklmnopqrstuvwxyz"[number % 36];
    return text;
}

// A crafted record file of 32 MiB of the smallest records: those the service
// never writes are refused (the UID backup is read instead, the sent records
// are dropped), and those it may write are loaded in a small multiple of the
// file's size, however many there are.
TEST_F(FetchRecordsTest, CraftedRecordFilesAreRefusedOrLoadedInASmallMultipleOfTheirSize)
{
    constexpr std::size_t kFileBytes = std::size_t{32} << 20;
    constexpr std::size_t kMultiple = 5;
    const std::string time = Int(static_cast<std::int32_t>(m_Now));
    struct Case {
        const char* name;
        bool uids; // msguids.tmp, else msgids.tmp
        std::function<std::string(std::size_t)> record;
        bool loaded;
    };
    const Case cases[] = {
        {"empty UID keys", true, [&](std::size_t) { return Text("") + time; }, false},
        {"UID keys without a user's end", true, [&](std::size_t i) { return Text(Numbered("s!", i)) + time; }, false},
        {"the shortest UID key", true, [&](std::size_t) { return Text("s!!") + time; }, true},
        {"short distinct UID keys", true, [&](std::size_t i) { return Text(Numbered("s!!", i)) + time; }, true},
        {"empty sent records", false, [&](std::size_t) { return Text("") + time + Text("") + Text(""); }, false},
        {"Message-IDs of five bytes", false, [&](std::size_t) { return Text("<a@b>") + time + Text("") + Text(""); },
         false},
        {"short distinct Message-IDs", false,
         [&](std::size_t i) { return Text(Numbered("<@", i + 36 * 36 * 36 * 36)) + time + Text("") + Text(""); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string records;
        records.reserve(kFileBytes);
        std::size_t count = 0;
        while (records.size() < kFileBytes - 64) {
            records += c.record(count);
            ++count;
        }
        WriteTextFile(File(c.uids ? "msguids.tmp" : "msgids.tmp"),
                      Checked(Int(c.uids ? 1 : 2) + Int(static_cast<std::int32_t>(count)) + records));
        records = std::string();
        cycle.log.clear();

        heap_meter::MarkPeak();
        c.uids ? cycle.LoadDownloadedUids() : cycle.LoadSentIds();
        const std::size_t peak = heap_meter::PeakSinceMark();

        EXPECT_LE(peak, kMultiple * kFileBytes) << peak / (kFileBytes / 100) << "% of the file";
        EXPECT_EQ(c.uids ? cycle.m_DownloadedUids.size() : cycle.m_SentIds.size(), c.loaded ? count : 0);
        EXPECT_EQ(cycle.log.empty(), c.loaded) << ::testing::PrintToString(cycle.log);
        cycle.ClearDownloadedUids();
        cycle.ClearSentIds();
        std::filesystem::remove(File(c.uids ? "msguids.tmp" : "msgids.tmp"));
    }
}

TEST_F(FetchRecordsTest, FlippedBitInTheSentFileOrItsJournalIsLoggedAndDropsItsRecords)
{
    cycle.m_SentIds = {{"<a1@x>", m_Now, "r@x", "s"}};
    ASSERT_TRUE(cycle.SaveSentIds());
    std::string bytes = ReadTextFile(File("msgids.tmp"));
    bytes[bytes.find("r@x")] ^= 0x02;
    WriteTextFile(File("msgids.tmp"), bytes);
    {
        StateJournal journal = cycle.SentIdsJournal();
        ASSERT_TRUE(journal.Append(CMailCycle::SentJournalRecord({"<b1@x>", m_Now, "q@x", "t"})));
    }
    std::string journal = ReadTextFile(File("msgids.tmp.journal"));
    journal[journal.find("q@x")] ^= 0x02;
    WriteTextFile(File("msgids.tmp.journal"), journal);

    cycle.LoadSentIds();
    EXPECT_TRUE(cycle.m_SentIds.empty());
    EXPECT_EQ(cycle.log, (std::vector<std::string>{"WARNING: Error reading or writing file msgids.tmp!",
                                                   "WARNING: Error reading or writing file msgids.tmp.journal!"}));
}

TEST_F(FetchRecordsTest, SentRecordsLiveFiftyNineMinutesAndOldFilesGainSubjects)
{
    // A version 1 file: records without subject.
    WriteTextFile(File("msgids.tmp"),
                  Int(1) + Int(3) + Text("<old@x>") + Int(static_cast<std::int32_t>(m_Now - 3599)) + Text("a@x") +
                      Text("<gone@x>") + Int(static_cast<std::int32_t>(m_Now - 3600)) + Text("b@x") +
                      Text("<future@x>") + Int(static_cast<std::int32_t>(m_Now + 500)) + Text("c@x"));
    cycle.LoadSentIds();
    ASSERT_EQ(cycle.m_SentIds.size(), 3U);
    EXPECT_EQ(cycle.m_SentIds[0].m_Subject, "");

    cycle.SaveSentIds(); // 59:59 stays, 60:00 goes, a time in the future stays
    EXPECT_EQ(ReadTextFile(File("msgids.tmp")),
              Checked(Int(2) + Int(2) + Text("<old@x>") + Int(static_cast<std::int32_t>(m_Now - 3599)) + Text("a@x") +
                      Text("") + Text("<future@x>") + Int(static_cast<std::int32_t>(m_Now + 500)) + Text("c@x") +
                      Text("")));

    std::filesystem::remove(File("msgids.tmp"));
    cycle.LoadSentIds(); // a missing file is no failure
    EXPECT_TRUE(cycle.m_SentIds.empty());
    EXPECT_TRUE(cycle.log.empty());
}

TEST_F(FetchRecordsTest, JournaledSentRecordsJoinTheFileOnceAndTheJournalGoes)
{
    // The file holds one record; the journal of a delivery that was killed
    // holds that one again, a newer one twice and the first one's texts with
    // a later time, then half of a record.
    const cMessage_Sent saved{"<a1@x>", m_Now - 60, "a@corp.example", "first"};
    const cMessage_Sent journaled{"<b1@x>", m_Now - 5, "b@corp.example", "second"};
    const cMessage_Sent again{"<a1@x>", m_Now - 2, "a@corp.example", "first"};
    cycle.m_SentIds = {saved};
    ASSERT_TRUE(cycle.SaveSentIds());
    cycle.ClearSentIds();
    {
        StateJournal journal = cycle.SentIdsJournal();
        for (const cMessage_Sent& record : {saved, journaled, journaled, again})
            ASSERT_TRUE(journal.Append(CMailCycle::SentJournalRecord(record)));
    }
    const std::string torn = ReadTextFile(File("msgids.tmp.journal"));
    WriteTextFile(File("msgids.tmp.journal"), torn + torn.substr(0, 9));

    cycle.LoadSentIds();
    ASSERT_EQ(cycle.m_SentIds.size(), 3U);
    EXPECT_EQ(cycle.m_SentIds[1].m_MessageId, "<b1@x>");
    EXPECT_EQ(cycle.m_SentIds[1].m_Subject, "second");
    EXPECT_EQ(cycle.m_SentIds[2].m_MessageId, "<a1@x>");
    EXPECT_EQ(cycle.m_SentIds[2].m_Time, m_Now - 2);
    EXPECT_FALSE(std::filesystem::exists(File("msgids.tmp.journal")));

    // They reached the file before the journal went.
    cycle.LoadSentIds();
    EXPECT_EQ(cycle.m_SentIds.size(), 3U);
    EXPECT_TRUE(cycle.log.empty());
}

TEST_F(FetchRecordsTest, PruningFollowsTheOwningAccountsKeepRule)
{
    POP3_IMAP_Properties deleting;
    deleting.Server = "pop.a";
    deleting.Username = "zero";
    deleting.Leave_Mail_on_Host = 0;
    POP3_IMAP_Properties keeping = deleting;
    keeping.Username = "keep";
    keeping.Leave_Mail_on_Host = 1;
    POP3_IMAP_Properties days = deleting;
    days.Server = "!pop.a"; // switched off: its records stay
    days.Username = "days";
    days.Leave_Mail_on_Host = 2;
    days.Leave_Mail_on_Host_days = 30;
    cycle.Accounts = {deleting, keeping, days};

    const auto ago = [this](std::int64_t d) { return m_Now - d * 86400; };
    struct Case {
        std::string key;
        std::int64_t time;
        bool deletedOnServer;
        bool kept;
    };
    const Case cases[] = {
        {"pop.a!zero!1", ago(2), false, true},    {"pop.a!zero!2", ago(3), false, false},
        {"pop.a!keep!1", ago(2000), false, true}, {"pop.a!keep!2", ago(2001), false, false},
        {"pop.a!keep!3", ago(1), true, false},    {"pop.a!days!1", ago(32), false, true},
        {"pop.a!days!2", ago(33), false, false},  {"pop.gone!zero!1", ago(0), false, false},
        {"xpop.a!keep!1", ago(0), false, false}, // the owner's prefix must start the key
    };
    for (const Case& c : cases)
        cycle.m_DownloadedUids.push_back({c.key, c.time, c.deletedOnServer});
    cycle.PruneDownloadedUids();

    std::vector<std::string> kept;
    for (const UidRecordView record : cycle.m_DownloadedUids)
        kept.emplace_back(record.m_Key);
    std::vector<std::string> expected;
    for (const Case& c : cases)
        if (c.kept)
            expected.push_back(c.key);
    EXPECT_EQ(kept, expected);
}

} // namespace

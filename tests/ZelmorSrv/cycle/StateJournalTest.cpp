// The journal of a state file: records read back in order, a record cut
// short by a crash in the middle of its write counts as never written, a
// record whose check fails is left out and counted.

#include "ZelmorSrv/cycle/StateJournal.h"
#include "tests/ZelmorSrv/cycle/CycleTestSupport.h"

#include <filesystem>

namespace {

using StateJournalTest = CycleTest;

TEST_F(StateJournalTest, RecordsReadBackAndATornLastRecordIsLeftOut)
{
    const std::string longRecord(300, 'r'); // takes the 0xFF length prefix
    {
        StateJournal journal(File("state.tmp"));
        ASSERT_TRUE(journal.Append("first"));
        ASSERT_TRUE(journal.Append(longRecord));
        EXPECT_TRUE(journal.Unsynced());
        EXPECT_TRUE(journal.Sync());
        EXPECT_FALSE(journal.Unsynced());
    }
    EXPECT_EQ(StateJournal::Read(File("state.tmp")).records, (std::vector<std::string>{"first", longRecord}));

    // The process died at every byte of the last record's write.
    const std::string whole = ReadTextFile(File("state.tmp.journal"));
    const std::size_t lastStart = 1 + 12 + 5; // length, check, "first"
    for (std::size_t cut = lastStart; cut < whole.size(); ++cut) {
        WriteTextFile(File("state.tmp.journal"), whole.substr(0, cut));
        EXPECT_EQ(StateJournal::Read(File("state.tmp")).records, std::vector<std::string>{"first"}) << "cut at " << cut;
    }

    EXPECT_TRUE(StateJournal::Clear(File("state.tmp")));
    EXPECT_FALSE(std::filesystem::exists(File("state.tmp.journal")));
    EXPECT_TRUE(StateJournal::Read(File("state.tmp")).records.empty());
    EXPECT_TRUE(StateJournal::Clear(File("state.tmp"))); // nothing left to clear
}

TEST_F(StateJournalTest, FlippedBitLeavesTheRecordOutAndOlderRecordsReadAsTheyAre)
{
    {
        StateJournal journal(File("state.tmp"));
        ASSERT_TRUE(journal.Append("first"));
        ASSERT_TRUE(journal.Append("second"));
    }
    std::string bytes = ReadTextFile(File("state.tmp.journal"));
    bytes[1 + 12 + 2] ^= 0x04; // "fi?st"
    // A record written before records were checked: a text of its bytes alone.
    bytes += archive_bytes::Text("older");
    WriteTextFile(File("state.tmp.journal"), bytes);
    const StateJournal::Records read = StateJournal::Read(File("state.tmp"));
    EXPECT_EQ(read.records, (std::vector<std::string>{"second", "older"}));
    EXPECT_EQ(read.damaged, 1U);
}

} // namespace

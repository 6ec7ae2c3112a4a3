/*
 * Tests the counter that names message files as an eight-digit date, an eight-digit number and
 * ".msg". Each name comes from a MessageCounter that reserves numbers in blocks through a
 * MessageCounterStore. The store's Exchange applies a change to the stored values:
 * Global_Message_Num, Day, Month and Year. SetStore stands for a fresh process start, so each test
 * sets a store and then draws names. It then checks the names, the values left in the store and
 * how many exchanges were made.
 */
#include "common/ktFormat.h"
#include "common/ktRegistryHelpers.h"
#include "message/RegistryMessageCounterStore.h"
#include "tests/message/MessageTestFixture.h"

#include <fstream>
#include <functional>
#include <set>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

class MessageCounterTest : public MessageTest {
protected:
    // Building a cMessage and reading its file name draws the next number from the shared counter,
    // so each call uses up one number.
    std::string NextName()
    {
        cMessage m;
        return m.GetFileName();
    }
};

namespace {

// The stored Global_Message_Num after a reservation is the last number of the block just reserved,
// so a restart continues after it.
constexpr int kBlock = MessageCounter::kNamesPerReservation;

// A store that counts its transactions.
class CountingStore : public MessageCounterStore {
public:
    // Counts every call before passing it on, so a test can tell how many reservations a run of
    // names needed.
    bool Exchange(const std::function<void(MessageCounterValues&)>& change) override
    {
        ++m_nExchanges;
        return m_Inner.Exchange(change);
    }
    MemoryMessageCounterStore m_Inner;
    int m_nExchanges = 0;
};

} // namespace

TEST_F(MessageCounterTest, FirstNameAfterAStart)
{
    struct Case {
        const char* name;
        MessageCounterValues stored;
        std::string fileName;
        int lastBefore; // the stored block then ends kBlock numbers after this one
    };
    // Example: stored 41 on 5.3.2024 gives 42, and the store then holds 41 + kBlock. A stored
    // 123456789 gives 123456790, and the name grows to nine digits. A stored value that is
    // missing, non-numeric, negative, from another day or from 1999 restarts at 1 on the current
    // day.
    const Case cases[] = {
        {"same day goes on", {"41", "5", "3", "2024"}, "2024030500000042.msg", 41},
        {"later day starts at 1", {"41", "4", "3", "2024"}, "2024030500000001.msg", 0},
        {"missing values", {}, "2024030500000001.msg", 0},
        {"year 1999 is damaged", {"41", "5", "3", "1999"}, "2024030500000001.msg", 0},
        {"no number", {"x41", "5", "3", "2024"}, "2024030500000001.msg", 0},
        {"negative counter", {"-7", "5", "3", "2024"}, "2024030500000001.msg", 0},
        {"more than eight digits", {"123456789", "5", "3", "2024"}, "20240305123456790.msg", 123456789},
    };
    for (const Case& c : cases) {
        m_Counter.m_Values = c.stored;
        TheMessageStore().Counter().SetStore(m_Counter); // a fresh start of the process
        EXPECT_EQ(NextName(), c.fileName) << c.name;
        EXPECT_EQ(m_Counter.m_Values.Day, "5") << c.name;
        EXPECT_EQ(m_Counter.m_Values.Month, "3") << c.name;
        EXPECT_EQ(m_Counter.m_Values.Year, "2024") << c.name;
        // Whatever the start, the reservation writes the end of a new block: the number before the
        // first name plus kBlock.
        EXPECT_EQ(m_Counter.m_Values.Global_Message_Num, std::to_string(c.lastBefore + kBlock)) << c.name;
    }
}

TEST_F(MessageCounterTest, ADayChangeRestartsTheCounterForNewFilesOnly)
{
    EXPECT_EQ(NextName(), "2024030500000001.msg");
    EXPECT_EQ(NextName(), "2024030500000002.msg");
    // The clock now reads 00:00:30 on 6 March, but nothing has reserved a number since it changed.
    m_Now = LocalTime(2024, 3, 6, 0) + 30;               // just after midnight
    EXPECT_EQ(NewMessageFileStem(), "2024030500000003"); // the stem stays on the stored day
    EXPECT_EQ(NextName(), "2024030600000001.msg");
    EXPECT_EQ(NewMessageFileStem(), "2024030600000002");
    // The new day reserved afresh from 0, so the store holds exactly kBlock and the new day.
    EXPECT_EQ(m_Counter.m_Values.Global_Message_Num, std::to_string(kBlock));
    EXPECT_EQ(m_Counter.m_Values.Day, "6");
}

TEST_F(MessageCounterTest, NamesOfExistingFilesAndLeftoverCopiesArePassedOver)
{
    // Names 1 to 3 exist on disk, one only as a ".old" copy, so the counter must step past all
    // three.
    WriteTextFile(File("2024030500000001.msg"), "");
    WriteTextFile(File("2024030500000002.msg.old"), "another mail\r\n"); // left by a rewrite that died
    WriteTextFile(File("2024030500000003.msg"), "");
    EXPECT_EQ(NextName(), "2024030500000004.msg");
}

TEST_F(MessageCounterTest, NumbersAreReservedInBlocks)
{
    CountingStore counting;
    TheMessageStore().Counter().SetStore(counting);
    MessageCounter& counter = TheMessageStore().Counter();
    std::string previous;
    for (int n = 1; n <= 2 * kBlock + 1; ++n) {
        const std::string name = counter.NextFileName();
        // The fixed-width digits make string order match numeric order, so each name must compare
        // greater than the one before.
        EXPECT_GT(name, previous);
        previous = name;
    }
    EXPECT_EQ(previous, "20240305" + std::string(FormatString("%.8d", 2 * kBlock + 1)) + ".msg");
    // 2 * kBlock + 1 names need three blocks: 1..kBlock, kBlock+1..2kBlock and one more. The store
    // therefore ends at 3 * kBlock.
    EXPECT_EQ(counting.m_nExchanges, 3);
    EXPECT_EQ(counting.m_Inner.m_Values.Global_Message_Num, std::to_string(3 * kBlock));
}

TEST_F(MessageCounterTest, ARestartGoesOnAfterTheReservedBlock)
{
    EXPECT_EQ(NextName(), "2024030500000001.msg");
    EXPECT_EQ(NextName(), "2024030500000002.msg");
    TheMessageStore().Counter().SetStore(m_Counter); // the process died and starts again
    // Numbers 3 to kBlock were reserved but never used, and they are lost. The new process starts
    // after the stored block end.
    EXPECT_EQ(NextName(), "20240305" + std::string(FormatString("%.8d", kBlock + 1)) + ".msg");
}

TEST_F(MessageCounterTest, ProgressOfAnotherProcessIsTakenOverAtTheNextReservation)
{
    MessageCounter& counter = TheMessageStore().Counter();
    EXPECT_EQ(NextName(), "2024030500000001.msg");
    m_Counter.m_Values.Global_Message_Num = "5000"; // reserved by a second process
    EXPECT_EQ(NextName(), "2024030500000002.msg");  // this block is still this process's own
    // Uses up the rest of the first block, so the next name needs a new reservation that reads the
    // 5000.
    for (int n = 3; n <= kBlock; ++n)
        counter.NextFileName();
    // The new block starts after the other process's 5000.
    EXPECT_EQ(NextName(), "2024030500005001.msg");
    m_Counter.m_Values.Global_Message_Num = "3"; // an older value never goes back
    // Uses up the block that began at 5001. The name already drawn covered 5001, so the loop
    // starts at 5002.
    for (int n = 5002; n <= 5000 + kBlock; ++n)
        counter.NextFileName();
    // The stored 3 is below this process's own block end, so the counter continues from 5000 +
    // kBlock.
    EXPECT_EQ(NextName(), "20240305" + std::string(FormatString("%.8d", 5001 + kBlock)) + ".msg");
}

namespace {

class FailingStore : public MessageCounterStore {
public:
    // Returns failure without running the change, so no value is read or stored.
    bool Exchange(const std::function<void(MessageCounterValues&)>&) override { return false; }
};

} // namespace

TEST_F(MessageCounterTest, WithoutAStoreTheCounterGoesOnInMemory)
{
    FailingStore failing;
    TheMessageStore().Counter().SetStore(failing);
    EXPECT_EQ(NextName(), "2024030500000001.msg");
    EXPECT_EQ(NextName(), "2024030500000002.msg");
}

TEST_F(MessageCounterTest, TwoProcessesNeverTakeTheSameNumber)
{
    TempDir machine;
    // Points ZELMOR_MACHINE_DIR at a temporary directory for this test. The variable is removed
    // again at the end.
    ASSERT_EQ(setenv("ZELMOR_MACHINE_DIR", machine.Path().c_str(), 1), 0);
    RegistryMessageCounterStore registry;
    TheMessageStore().Counter().SetStore(registry);

    // Every process opens its own store, the parent only after its children:
    // a store object is never used on both sides of a fork.
    const auto runChild = [](const std::function<bool()>& body) {
        // The child runs the body and leaves through _exit, with status 0 on success. _exit skips
        // atexit handlers and static destructors of the state copied from the parent.
        const pid_t pid = fork();
        if (pid == 0)
            _exit(body() ? 0 : 1);
        return pid;
    };
    const auto succeeded = [](pid_t pid) {
        int status = 0;
        // True only when the child was started, waited for, exited normally and returned 0. A
        // failed fork gives -1, which counts as failure.
        return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    ASSERT_TRUE(succeeded(runChild([] {
        SetRegString("Zelmor", "Globals", "Global_Message_Num", "41");
        SetRegString("Zelmor", "Globals", "Day", "5");
        SetRegString("Zelmor", "Globals", "Month", "3");
        SetRegString("Zelmor", "Globals", "Year", "2024");
        return true;
    })));

    constexpr int kNamesPerProcess = 100;
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        children.push_back(runChild([this, child] {
            std::ofstream out(File("names" + std::to_string(child)));
            for (int n = 0; n < kNamesPerProcess; ++n) {
                // MessageCounterLock serialises NextFileName within each child while the two
                // children run at the same time.
                const std::lock_guard lock(TheMessageStore().MessageCounterLock);
                out << TheMessageStore().Counter().NextFileName() << "\n";
            }
            out.close();
            return static_cast<bool>(out);
        }));
    }
    for (pid_t pid : children)
        EXPECT_TRUE(succeeded(pid));

    // The set drops duplicates, so a size of 200 shows that no number was handed out twice.
    std::set<std::string> names;
    for (int child = 0; child < 2; ++child) {
        std::ifstream in(File("names" + std::to_string(child)));
        for (std::string name; std::getline(in, name);)
            names.insert(name);
    }
    // Each process took one block of its own.
    EXPECT_EQ(names.size(), 2u * kNamesPerProcess);
    // The smallest name is the first one after the seeded 41.
    EXPECT_EQ(*names.begin(), "2024030500000042.msg");
    // Two reservations of kBlock each on top of the seeded 41.
    EXPECT_EQ(GetRegString("Zelmor", "Globals", "Global_Message_Num", ""), std::to_string(41 + 2 * kBlock));
    unsetenv("ZELMOR_MACHINE_DIR");
}

#include "tests/message/MessageTestFixture.h"

class MessageCounterTest : public MessageTest {
protected:
    std::string NextName()
    {
        cMessage m;
        return m.GetFileName();
    }
};

TEST_F(MessageCounterTest, FirstNameAfterAStart)
{
    struct Case {
        const char* name;
        MessageCounterValues stored;
        std::string fileName;
        std::string storedNum;
    };
    const Case cases[] = {
        {"same day goes on", {"41", "5", "3", "2024"}, "2024030500000042.msg", "42"},
        {"later day starts at 1", {"41", "4", "3", "2024"}, "2024030500000001.msg", "1"},
        {"missing values", {}, "2024030500000001.msg", "1"},
        {"year 1999 is damaged", {"41", "5", "3", "1999"}, "2024030500000001.msg", "1"},
        {"no number", {"x41", "5", "3", "2024"}, "2024030500000001.msg", "1"},
        {"negative counter", {"-7", "5", "3", "2024"}, "2024030500000001.msg", "1"},
        {"more than eight digits", {"123456789", "5", "3", "2024"}, "20240305123456790.msg", "123456790"},
    };
    for (const Case& c : cases) {
        m_Counter.m_Values = c.stored;
        TheMessageStore().Counter().SetStore(m_Counter); // a fresh start of the process
        EXPECT_EQ(NextName(), c.fileName) << c.name;
        EXPECT_EQ(m_Counter.m_Values.Day, "5") << c.name;
        EXPECT_EQ(m_Counter.m_Values.Month, "3") << c.name;
        EXPECT_EQ(m_Counter.m_Values.Year, "2024") << c.name;
        EXPECT_EQ(m_Counter.m_Values.Global_Message_Num, c.storedNum) << c.name;
    }
}

TEST_F(MessageCounterTest, ADayChangeRestartsTheCounterForNewFilesOnly)
{
    EXPECT_EQ(NextName(), "2024030500000001.msg");
    EXPECT_EQ(NextName(), "2024030500000002.msg");
    m_Now = LocalTime(2024, 3, 6, 0) + 30;               // just after midnight
    EXPECT_EQ(NewMessageFileStem(), "2024030500000003"); // the stem stays on the stored day
    EXPECT_EQ(NextName(), "2024030600000001.msg");
    EXPECT_EQ(NewMessageFileStem(), "2024030600000002");
    EXPECT_EQ(m_Counter.m_Values.Global_Message_Num, "2");
    EXPECT_EQ(m_Counter.m_Values.Day, "6");
}

TEST_F(MessageCounterTest, NamesOfExistingFilesArePassedOver)
{
    WriteFile("2024030500000001.msg", "");
    WriteFile("2024030500000002.msg", "");
    EXPECT_EQ(NextName(), "2024030500000003.msg");
}

TEST_F(MessageCounterTest, ProgressOfAnotherProcessIsTakenOver)
{
    EXPECT_EQ(NextName(), "2024030500000001.msg");
    m_Counter.m_Values.Global_Message_Num = "10"; // written by a second process
    EXPECT_EQ(NextName(), "2024030500000011.msg");
    m_Counter.m_Values.Global_Message_Num = "3"; // an older value never goes back
    EXPECT_EQ(NextName(), "2024030500000012.msg");
}

namespace {

class FailingStore : public MessageCounterStore {
public:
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

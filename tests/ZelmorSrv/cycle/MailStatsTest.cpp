#include "tests/ZelmorSrv/cycle/CycleTestSupport.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

class MailStatsTest : public CycleTest {
protected:
    // A delivered message of `size` bytes with the given fields.
    std::unique_ptr<cMessage> Message(const std::string& sender, const std::string& subject, std::size_t size = 10)
    {
        auto message = std::make_unique<cMessage>();
        Feed(*message, std::string(size - 2, 'x') + "\r\n");
        message->m_Sender = sender;
        message->m_Subject = subject;
        return message;
    }
};

TEST_F(MailStatsTest, RowsAreQuotedOneLineFieldsWithoutFormulas)
{
    // The C locale's "%c" form of the cycle's time.
    const std::string time = "\"Tue Mar  5 12:00:00 2024\"";
    struct Case {
        std::string sender;
        std::string recipient;
        std::string subject;
        std::string virus;
        std::string result;
        std::string row;
    };
    const Case cases[] = {
        {"a@x.example", "user@corp.example", "plain", "", "accepted",
         time + ",\"a@x.example\",\"user@corp.example\",10,\"plain\",\"\",\"accepted\""},
        {"a@x.example", "gone@corp.example", "plain", "", "refused 550",
         time + ",\"a@x.example\",\"gone@corp.example\",10,\"plain\",\"\",\"refused 550\""},
        // Commas become points and semicolons commas, inside the quotes.
        {"a@x.example", "user@corp.example", "one, two; three", "", "accepted",
         time + ",\"a@x.example\",\"user@corp.example\",10,\"one. two, three\",\"\",\"accepted\""},
        // The sender's quotes become single quotes; others are doubled, so the field cannot end early.
        {"a\"b@x.example", "user@corp.example", "say \"hi\"\",\"x", "Eicar", "accepted",
         time + ",\"a'b@x.example\",\"user@corp.example\",10,\"say \"\"hi\"\"\"\".\"\"x\",\"Eicar\",\"accepted\""},
        // A field that would start a formula starts with a quote mark instead.
        {"+1@x.example", "-user@corp.example", "=HYPERLINK(\"http://x\")", "@virus", "accepted",
         time + ",\"'+1@x.example\",\"'-user@corp.example\",10,\"'=HYPERLINK(\"\"http://"
                "x\"\")\",\"'@virus\",\"accepted\""},
        // Line breaks inside a field do not start a new row.
        {"a@x.example", "user@corp.example", "two\r\nlines", "", "accepted",
         time + ",\"a@x.example\",\"user@corp.example\",10,\"two  lines\",\"\",\"accepted\""},
        // Other control characters, which a spreadsheet also acts on at the start, become blanks.
        {"\ta@x.example", "user@corp.example", "\x01x\x7f", "\x1b", "accepted",
         time + ",\" a@x.example\",\"user@corp.example\",10,\" x \",\" \",\"accepted\""},
    };
    std::string expected = "\"time and date\",\"from\",\"to\",\"size\",\"subject\",\"virus\",\"result\"\r\n";
    for (const Case& c : cases) {
        const std::unique_ptr<cMessage> message = Message(c.sender, c.subject);
        message->m_VirusName = c.virus;
        cycle.Stats().Write(*message, c.recipient, c.result);
        expected += c.row + "\r\n";
    }
    EXPECT_EQ(ReadTextFile(File("mailstats.csv")), expected);
}

TEST_F(MailStatsTest, LongSubjectStaysOneRow)
{
    const std::unique_ptr<cMessage> message = Message("a@x.example", std::string(5000, 's'), 2048);
    cycle.Stats().Write(*message, "user@corp.example", "accepted");
    cycle.Stats().Write(*message, "other@corp.example", "accepted");
    const std::string text = ReadTextFile(File("mailstats.csv"));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    EXPECT_NE(text.find(",2048,\"" + std::string(5000, 's') + "\",\"\",\"accepted\"\r\n"), std::string::npos);
    EXPECT_TRUE(cycle.log.empty());
}

TEST_F(MailStatsTest, FailureIsLoggedAndNotThrown)
{
    const std::unique_ptr<cMessage> message = Message("a@x.example", "s");
    std::filesystem::remove(message->FilePath()); // the size cannot be read
    cycle.Stats().Write(*message, "user@corp.example", "accepted");
    EXPECT_TRUE(cycle.Logged("WARNING: Error reading or writing file mailstats.csv!"));

    // A file that takes no row: a full disk.
    cycle.log.clear();
    std::filesystem::create_symlink("/dev/full", File("mailstats.csv"));
    cycle.Stats().Write(*message, "user@corp.example", "accepted", 10);
    EXPECT_TRUE(cycle.Logged("WARNING: Error reading or writing file mailstats.csv!"));
}

} // namespace

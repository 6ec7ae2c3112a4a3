// The queue kept on disk: what a message is when it comes back, stores that
// change one message, erase and order, the spill emptied with the queue, the
// queue records handed on as stored, and a damaged spill reported.

#include "message/cMessageQueue.h"
#include "common/ktException.h"
#include "common/ktText.h"
#include "tests/message/MessageTestFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace {

class MessageQueueTest : public MessageTest {
protected:
    // A message with its own file holding `subject`.
    static std::unique_ptr<cMessage> Mail(const std::string& subject)
    {
        auto message = std::make_unique<cMessage>();
        Feed(*message, "From: a@outside.example\r\nSubject: " + subject + "\r\n\r\nbody\r\n");
        message->Compact();
        return message;
    }

    // The record and the working state, as the queue writes them.
    static std::string RecordOf(cMessage& message)
    {
        ktArchive archive = ktArchive::ForStoring();
        std::vector<std::string> names;
        message.Serialize(archive, names);
        return archive.Bytes();
    }
    static std::string StateOf(cMessage& message)
    {
        ktArchive archive = ktArchive::ForStoring();
        message.SerializeWorkingState(archive);
        return archive.Bytes();
    }

    // The subjects of the queued messages (the analysis keeps the blank after the last word).
    std::vector<std::string> Subjects() const
    {
        std::vector<std::string> subjects;
        for (std::size_t i = 0; i < queue.size(); ++i)
            subjects.emplace_back(TrimWhiteSpace(queue.Load(i)->m_Subject));
        return subjects;
    }

    // The queue's spill: the open file of the working folder that has no name.
    int SpillFd() const
    {
        const std::string folder = m_Dir.Path().string() + "/";
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
            if (!error && target.starts_with(folder) && target.ends_with(" (deleted)"))
                return std::stoi(entry.path().filename().string());
        }
        return -1;
    }
    off_t SpillBytes() const
    {
        struct stat st {};
        return ::fstat(SpillFd(), &st) == 0 ? st.st_size : -1;
    }

    cMessageQueue queue;
};

TEST_F(MessageQueueTest, LoadedMessageIsTheMessageThatWasPushed)
{
    std::unique_ptr<cMessage> message = Mail("first");
    // Record fields, and state the record leaves out, set away from their defaults.
    message->m_ForwardAllTo = "boss@corp.example";
    message->m_bDistribute = false;
    message->m_RecipientList = {"a@corp.example", "b@corp.example"};
    message->m_AccountName = "Account";
    message->m_XMailer = "Mailer 1";
    ChangeSettings(*message, [](HeaderAnalysisSettings& s) {
        s.m_bEnableHeader[3] = false;
        s.m_bEnableReceivedfor = false;
        s.m_bCheckDeliveredTo = true;
        s.m_bEnableFilterRecipientStart = true;
        s.m_FilterRecipientStart = "for <";
        s.m_bRemoveSensitivity = true;
        s.m_bReplaceInvalidchars = true;
    });
    message->m_bInTransfer = true;
    message->m_VirusName = "Eicar";
    message->m_bVirusFound = true;
    message->m_bSpam = true;
    message->m_HeaderAddresses = {"192.0.2.1", "192.0.2.2"};
    message->m_ToText = "To text";
    message->m_bTrustedSource = true;
    message->AddData("buffered line\r\n"); // push_back writes it to the file first

    queue.push_back(*message);
    const std::unique_ptr<cMessage> loaded = queue.Load(0);

    EXPECT_EQ(ReadTextFile(message->FilePath()),
              "From: a@outside.example\r\nSubject: first\r\n\r\nbody\r\nbuffered line\r\n");
    EXPECT_EQ(RecordOf(*loaded), RecordOf(*message));
    EXPECT_EQ(StateOf(*loaded), StateOf(*message));
    EXPECT_EQ(loaded->GetFileName(), message->GetFileName());
    EXPECT_TRUE(loaded->HasOwnFile());
    EXPECT_EQ(loaded->m_XMailer, "Mailer 1");
    EXPECT_EQ(loaded->AnalysisSettings(), message->AnalysisSettings());
    EXPECT_FALSE(loaded->AnalysisSettings().m_bEnableHeader[3]);
    EXPECT_TRUE(loaded->m_bInTransfer);
    EXPECT_EQ(loaded->m_VirusName, "Eicar");
    EXPECT_TRUE(loaded->m_bVirusFound);
    EXPECT_TRUE(loaded->m_bSpam);
    EXPECT_EQ(loaded->m_HeaderAddresses, message->m_HeaderAddresses);
    EXPECT_EQ(loaded->m_ToText, "To text");
    EXPECT_TRUE(loaded->m_bTrustedSource);
    EXPECT_TRUE(queue.MarksOf(0).m_bInTransfer);

    // A fresh message has no file yet and may not claim a ".old" copy; that stays so.
    cMessage fresh;
    queue.push_back(fresh);
    const std::unique_ptr<cMessage> freshLoaded = queue.Load(1);
    EXPECT_FALSE(freshLoaded->HasOwnFile());
    EXPECT_EQ(StateOf(*freshLoaded), StateOf(fresh));
}

TEST_F(MessageQueueTest, StoreChangesOnlyItsMessageAndEraseKeepsTheOrder)
{
    std::vector<std::unique_ptr<cMessage>> mails;
    for (const char* subject : {"m0", "m1", "m2", "m3"}) {
        mails.push_back(Mail(subject));
        queue.push_back(*mails.back());
    }

    std::vector<std::uint64_t> versions;
    for (std::size_t i = 0; i < queue.size(); ++i)
        versions.push_back(queue.VersionOf(i));
    std::unique_ptr<cMessage> changed = queue.Load(1);
    changed->m_ForwardAllTo = "helpdesk@corp.example";
    changed->m_bDeliveryDone = true;
    changed->SetSubject("m1 changed"); // a rewrite of the file and the analysis
    queue.Store(1, *changed);
    // A version names what a load gives: only the stored message has a new one.
    EXPECT_EQ(std::set<std::uint64_t>(versions.begin(), versions.end()).size(), versions.size());
    EXPECT_EQ(queue.VersionOf(0), versions[0]);
    EXPECT_EQ(std::count(versions.begin(), versions.end(), queue.VersionOf(1)), 0);
    EXPECT_EQ(queue.VersionOf(2), versions[2]);

    EXPECT_EQ(Subjects(), (std::vector<std::string>{"m0", "m1 changed", "m2", "m3"}));
    EXPECT_EQ(queue.Load(1)->m_ForwardAllTo, "helpdesk@corp.example");
    EXPECT_TRUE(queue.MarksOf(1).m_bDeliveryDone);
    EXPECT_FALSE(queue.MarksOf(0).m_bDeliveryDone);
    EXPECT_EQ(RecordOf(*queue.Load(2)), RecordOf(*mails[2]));

    queue.erase(1);
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"m0", "m2", "m3"}));
    queue.Reorder({2, 0, 1});
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"m3", "m0", "m2"}));
    EXPECT_FALSE(queue.MarksOf(0).m_bDeliveryDone);
    // Versions go with their messages.
    EXPECT_EQ(queue.VersionOf(0), versions[3]);
    EXPECT_EQ(queue.VersionOf(2), versions[2]);
}

TEST_F(MessageQueueTest, SpillIsEmptiedWhenTheQueueIs)
{
    std::vector<std::unique_ptr<cMessage>> mails;
    for (const char* subject : {"m0", "m1"}) {
        mails.push_back(Mail(subject));
        queue.push_back(*mails.back());
    }
    ASSERT_GE(SpillFd(), 0);
    EXPECT_GT(SpillBytes(), 0);

    const std::uint64_t firstVersion = queue.VersionOf(0);
    queue.erase(0);
    EXPECT_GT(SpillBytes(), 0);
    queue.erase(0);
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(SpillBytes(), 0);

    // The new message takes the first one's place in the spill, not its version.
    queue.push_back(*mails[1]);
    EXPECT_EQ(Subjects(), std::vector<std::string>{"m1"});
    EXPECT_NE(queue.VersionOf(0), firstVersion);
    queue.clear();
    EXPECT_EQ(SpillBytes(), 0);
    // The spill has no name: the folder holds only the message files.
    for (const auto& entry : std::filesystem::directory_iterator(m_Dir.Path()))
        EXPECT_TRUE(entry.path().extension() == ".msg") << entry.path();
}

TEST_F(MessageQueueTest, RecordsAreHandedOnAsStoredInQueueOrder)
{
    // Enough records, with long recipient lists, for several reads of the
    // spill; stores and a new order put them out of file order.
    constexpr int kMails = 300;
    std::vector<std::unique_ptr<cMessage>> mails;
    for (int n = 0; n < kMails; ++n) {
        mails.push_back(Mail("m" + std::to_string(n)));
        for (int r = 0; r < 20; ++r)
            mails.back()->m_RecipientList.push_back("recipient" + std::to_string(r) + "@corp.example");
        queue.push_back(*mails.back());
    }
    mails[7]->m_RelayError = std::string(70'000, 'x'); // a record longer than one read
    queue.Store(7, *mails[7]);
    mails[100]->m_ForwardAllTo = "boss@corp.example";
    queue.Store(100, *mails[100]);
    std::vector<std::size_t> order;
    for (std::size_t i = kMails; i-- > 0;)
        order.push_back(i);
    queue.Reorder(order);

    ktArchive written = ktArchive::ForStoring();
    queue.WriteRecords(written);

    std::string expected;
    for (std::size_t i = kMails; i-- > 0;)
        expected += RecordOf(*mails[i]);
    EXPECT_EQ(written.Bytes(), expected);
}

TEST_F(MessageQueueTest, DamagedOrShortSpillIsReportedAsAnError)
{
    std::vector<std::unique_ptr<cMessage>> mails;
    for (const char* subject : {"m0", "m1"}) {
        mails.push_back(Mail(subject));
        queue.push_back(*mails.back());
    }
    const int spill = SpillFd();
    ASSERT_GE(spill, 0);

    // A record whose version field was overwritten.
    ASSERT_EQ(::pwrite(spill, "\xFF\xFF\xFF\x7F", 4, 0), 4);
    EXPECT_THROW(queue.Load(0), ktException);

    // A spill cut short in the second record.
    ASSERT_EQ(::ftruncate(spill, SpillBytes() - 10), 0);
    EXPECT_THROW(queue.Load(1), ktException);
    ktArchive written = ktArchive::ForStoring();
    EXPECT_THROW(queue.WriteRecords(written), ktException);
}

} // namespace

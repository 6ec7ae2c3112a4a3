#include "tests/ZelmorSrv/cycle/CycleTestSupport.h"

#include "ZelmorSrv/cycle/DeliveryState.h"
#include "ZelmorSrv/cycle/StateJournal.h"
#include "common/ktArchive.h"
#include "common/ktFileUtil.h"
#include "message/cMessage.h"
#include "platform/crypto/Sha256.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace {

using MessageQueueFileTest = CycleTest;

using archive_bytes::Checked;
using archive_bytes::Int;
using archive_bytes::Text;

std::string Mail(int n)
{
    return "From: a@b.example\r\nTo: user" + std::to_string(n) + "@c.example\r\nSubject: mail " + std::to_string(n) +
           "\r\n\r\nbody " + std::to_string(n) + "\r\n";
}

// A subject as the header analysis keeps it: the line end became a blank.
std::string Subject(const cMessage& message)
{
    std::string subject = message.m_Subject;
    if (subject.ends_with(' '))
        subject.pop_back();
    return subject;
}

// The subjects of the queued messages, sorted.
std::vector<std::string> QueuedSubjects(const CMailCycle& cycle)
{
    std::vector<std::string> subjects;
    for (const auto& message : QueuedMessages(cycle.m_Queue))
        subjects.push_back(Subject(*message));
    std::sort(subjects.begin(), subjects.end());
    return subjects;
}

// A queue record of `version` for the file `name`: a mail for its header
// recipients, Message-ID "<id>", the subject `subject`, the step marks
// `stepMarks` (from version 5: archived, spam, virus, customer rules), no
// verdicts, findings or recipients of the customer rules, a 7-bit text.
std::string QueueRecord(std::int32_t version, const std::string& name, const std::string& subject,
                        const std::string& stepMarks = std::string(4, '\0'))
{
    std::string record = Int(version) + Int(0) + Text("") + Int(1) + Text("") + Text("<id>") + Text("user@c.example ") +
                         Text("a@b.example") + Text(subject) + Text("") + Int(0) + Text(name) + Text("");
    record += (version >= 2 ? Int(1) : "") + Text("user@c.example");
    if (version >= 3)
        record += Int(0) + Text("");
    if (version >= 4)
        record += Int(0) + Text("");
    if (version >= 5)
        record += stepMarks;
    if (version >= 6)
        record += Text("Acc") + Text("pop") + Text("usr");
    if (version >= 7)
        record += Text(" A <a@b.example>");
    if (version >= 8) // no verdicts, 7-bit text, the default settings, no findings, no recipients of the customer rules
        record += std::string(4, '\0') + std::string("\x01\0\0\0\0\0\0", 7) + std::string(36, '\x01') +
                  std::string(5, '\0') + Int(0) + Int(0);
    return record;
}

std::vector<std::string> MessageFiles()
{
    std::vector<std::string> names;
    ListFolder(names, TheMessageStore().PathOf("*.msg"), false);
    return names;
}

class QueueWithMails : public MessageQueueFileTest {
protected:
    void Queue(int count)
    {
        for (int n = 1; n <= count; ++n) {
            auto message = std::make_unique<cMessage>();
            message->AddData(Mail(n));
            message->Flush();
            cycle.m_Queue.push_back(*message);
        }
    }
};

TEST_F(QueueWithMails, SavedQueueLoadsBackWithItsOwnFiles)
{
    cycle.SaveMessageQueue();
    EXPECT_EQ(ReadTextFile(File("Messages.tmp")), Checked(Int(4) + Int(0)));

    Queue(2);
    std::unique_ptr<cMessage> first = cycle.m_Queue.Load(0);
    first->m_bDistribute = false;
    first->m_ForwardAllTo = "boss@c.example";
    cycle.m_Queue.Store(0, *first);
    const std::vector<std::string> files = MessageFiles();
    cycle.SaveMessageQueue();
    ktArchive records = ktArchive::ForStoring();
    std::vector<std::string> names;
    for (const auto& message : QueuedMessages(cycle.m_Queue))
        message->Serialize(records, names);
    EXPECT_EQ(ReadTextFile(File("Messages.tmp")), Checked(Int(4) + Int(2) + records.Bytes()));
    cycle.ClearMessageQueue();
    EXPECT_EQ(MessageFiles(), files); // clearing keeps the files

    cycle.LoadMessageQueue();
    ASSERT_EQ(cycle.m_Queue.size(), 2U);
    EXPECT_EQ(cycle.m_Queue.Load(0)->GetFileName(), files[0]);
    EXPECT_EQ(cycle.m_Queue.Load(0)->m_ForwardAllTo, "boss@c.example");
    EXPECT_FALSE(cycle.m_Queue.Load(0)->m_bDistribute);
    EXPECT_EQ(MessageFiles(), files); // nothing was taken for an orphan
    EXPECT_EQ(cycle.log, std::vector<std::string>{"Loading 2 untransferred Messages from temporary storage"});
}

TEST_F(QueueWithMails, ManyMailsGoThroughTheQueueFileByteForByte)
{
    // A queue as a long cycle leaves it: many messages, some changed after
    // they were queued, in an order that is not the order they came in.
    constexpr int kMails = 400;
    Queue(kMails);
    for (std::size_t i = 0; i < kMails; i += 7) {
        std::unique_ptr<cMessage> message = cycle.m_Queue.Load(i);
        message->m_ForwardAllTo = "boss@c.example";
        message->m_nRelayAttempts = static_cast<int>(i);
        cycle.m_Queue.Store(i, *message);
    }
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < kMails; ++i)
        order.push_back((i * 37) % kMails);
    cycle.m_Queue.Reorder(order);
    ktArchive records = ktArchive::ForStoring();
    std::vector<std::string> names;
    for (const auto& message : QueuedMessages(cycle.m_Queue))
        message->Serialize(records, names);

    const std::string first = cycle.m_Queue.Load(0)->GetFileName();
    cycle.SaveMessageQueue();
    const std::string saved = ReadTextFile(File("Messages.tmp"));
    EXPECT_EQ(saved, Checked(Int(4) + Int(kMails) + records.Bytes()));
    cycle.ClearMessageQueue();
    cycle.LoadMessageQueue();
    ASSERT_EQ(cycle.m_Queue.size(), static_cast<std::size_t>(kMails));
    EXPECT_EQ(cycle.m_Queue.Load(0)->GetFileName(), first);
    cycle.SaveMessageQueue();
    EXPECT_EQ(ReadTextFile(File("Messages.tmp")), saved);
}

// What the cycle knew of a mail comes back from the queue file: the spam
// mark, the header addresses and To text, and the analysis settings of its
// mailbox, which a rewrite after the reload analyses it with again.
TEST_F(MessageQueueFileTest, AMailKeepsWhatTheCycleKnewOfItInTheQueueFile)
{
    cMessage fetched;
    ChangeSettings(fetched, [](HeaderAnalysisSettings& s) { s.m_bCheckDeliveredTo = true; });
    Feed(fetched, "Received: from relay ([11.22.33.44])\r\nDelivered-To: boss@c.example\r\nTo: user@c.example\r\n"
                  "Subject: offer\r\n\r\nbody\r\n");
    fetched.m_bSpam = true;
    cycle.m_Queue.push_back(fetched);
    const std::unique_ptr<cMessage> before = cycle.m_Queue.Load(0);
    cycle.SaveMessageQueue();
    cycle.ClearMessageQueue();

    cycle.LoadMessageQueue();
    ASSERT_EQ(cycle.m_Queue.size(), 1U);
    const std::unique_ptr<cMessage> after = cycle.m_Queue.Load(0);
    EXPECT_TRUE(after->m_bSpam);
    EXPECT_EQ(after->m_HeaderAddresses, std::vector<std::string>{"11.22.33.44"});
    EXPECT_EQ(after->m_ToText, before->m_ToText);
    EXPECT_EQ(after->AnalysisSettings(), before->AnalysisSettings());
    after->PrefixSubject("[SPAM]");
    EXPECT_NE(after->m_Recipients.find("boss@c.example"), std::string::npos) << after->m_Recipients;
}

// A queue file of records of every version loads them all, each with its own file.
TEST_F(MessageQueueFileTest, RecordsOfEveryVersionLoad)
{
    constexpr std::int32_t kVersions = 8;
    std::string records;
    std::vector<std::string> files;
    for (std::int32_t version = 1; version <= kVersions; ++version) {
        const std::string name = "2024030500000" + std::to_string(100 + version) + ".msg";
        WriteTextFile(File(name), "Subject: version " + std::to_string(version) + "\r\n\r\nbody\r\n");
        files.push_back(name);
        records += QueueRecord(version, name, "version " + std::to_string(version));
    }
    WriteTextFile(File("Messages.tmp"), Checked(Int(4) + Int(kVersions) + records));

    cycle.LoadMessageQueue();
    EXPECT_FALSE(cycle.Logged("Error while loading temp messages"));
    ASSERT_EQ(cycle.m_Queue.size(), static_cast<std::size_t>(kVersions));
    for (std::int32_t version = 1; version <= kVersions; ++version) {
        const std::unique_ptr<cMessage> message = cycle.m_Queue.Load(static_cast<std::size_t>(version - 1));
        EXPECT_EQ(message->GetFileName(), files[static_cast<std::size_t>(version - 1)]);
        EXPECT_EQ(message->m_Subject, "version " + std::to_string(version));
        EXPECT_EQ(message->m_RecipientList, std::vector<std::string>{"user@c.example"});
        EXPECT_EQ(message->m_AccountName, version >= 6 ? "Acc" : "");
    }
    EXPECT_EQ(MessageFiles(), files); // none was taken for an orphan
}

// A record older than version 8 carries no header addresses: a mail that the
// spam check has yet to see gets them back from its file, which stays as it
// is, and so does whether its text holds 8-bit bytes, which such a record
// does not know either; the record's own fields stay. A checked mail and a
// record of version 8 are taken as they are.
TEST_F(MessageQueueFileTest, OldRecordOfAnUncheckedMailGetsItsHeaderAddressesBack)
{
    const std::string text = "Received: from relay ([11.22.33.44])\r\nX-Mailer: Bat\r\nTo: user@c.example\r\n"
                             "Subject: offer\r\nMessage-ID: <raw@b.example>\r\n\r\nbody 1.2.3.4\r\n";
    cMessage fed;
    Feed(fed, text);
    fed.DeleteFile();
    const struct {
        const char* name;
        std::int32_t version;
        std::string stepMarks;
        bool recovered;
    } cases[] = {
        {"version 7, not checked", 7, std::string(4, '\0'), true},
        {"version 5, not checked", 5, std::string(4, '\0'), true},
        {"version 7, spam checked", 7, std::string("\0\x01\0\0", 4), false},
        {"version 8, not checked", 8, std::string(4, '\0'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "20240305000001" + std::to_string(10 + c.version) + ".msg";
        WriteTextFile(File(name), text);
        WriteTextFile(File("Messages.tmp"),
                      Checked(Int(4) + Int(1) + QueueRecord(c.version, name, "kept", c.stepMarks)));

        cycle.LoadMessageQueue();

        ASSERT_EQ(cycle.m_Queue.size(), 1U);
        const std::unique_ptr<cMessage> loaded = cycle.m_Queue.Load(0);
        EXPECT_EQ(loaded->GetFileName(), name);
        EXPECT_EQ(loaded->m_HeaderAddresses, c.recovered ? fed.m_HeaderAddresses : std::vector<std::string>{});
        EXPECT_EQ(loaded->m_XMailer, c.recovered ? fed.m_XMailer : "");
        EXPECT_EQ(loaded->m_ToText, c.recovered ? fed.m_ToText : "");
        EXPECT_EQ(loaded->m_bEightBitText, c.version < 8 && !c.recovered); // unknown: taken for 8-bit
        EXPECT_EQ(loaded->m_MessageId, "<id>");
        EXPECT_EQ(loaded->m_Subject, "kept");
        EXPECT_EQ(loaded->m_Recipients, "user@c.example ");
        EXPECT_TRUE(loaded->m_bDistribute);
        EXPECT_EQ(ReadTextFile(File(name)), text);
        EXPECT_EQ(MessageFiles(), std::vector<std::string>{name});
        cycle.ClearMessageQueue();
        std::filesystem::remove(File(name));
    }
    EXPECT_EQ(fed.m_HeaderAddresses, std::vector<std::string>{"11.22.33.44"}); // the body's address is no header's
}

TEST_F(QueueWithMails, QueueFileCutInTheMiddleRestoresEveryMailExactlyOnce)
{
    Queue(5);
    cycle.SaveMessageQueue();
    cycle.ClearMessageQueue();
    const std::string whole = ReadTextFile(File("Messages.tmp"));
    WriteTextFile(File("Messages.tmp"), whole.substr(0, whole.size() / 2));

    cycle.LoadMessageQueue();
    EXPECT_EQ(QueuedSubjects(cycle), (std::vector<std::string>{"mail 1", "mail 2", "mail 3", "mail 4", "mail 5"}));
    EXPECT_EQ(MessageFiles().size(), 5U);
    EXPECT_TRUE(cycle.Logged("Error while loading temp messages"));
    EXPECT_EQ(cycle.warnings, std::vector<std::string>{"Error while loading temp messages"});

    // The next load finds the same five and nothing more.
    cycle.SaveMessageQueue();
    cycle.ClearMessageQueue();
    cycle.LoadMessageQueue();
    EXPECT_EQ(cycle.m_Queue.size(), 5U);
    EXPECT_EQ(MessageFiles().size(), 5U);
}

TEST_F(QueueWithMails, RecordCutAfterItsFileNameLeavesTheFileAnOrphan)
{
    Queue(2);
    const std::string second = cycle.m_Queue.Load(1)->GetFileName();
    cycle.SaveMessageQueue();
    cycle.ClearMessageQueue();
    const std::string whole = ReadTextFile(File("Messages.tmp"));
    WriteTextFile(File("Messages.tmp"), whole.substr(0, whole.rfind(second) + second.size()));

    cycle.LoadMessageQueue();
    EXPECT_EQ(QueuedSubjects(cycle), (std::vector<std::string>{"mail 1", "mail 2"}));
    EXPECT_EQ(MessageFiles().size(), 2U);
}

// A crafted record listing a million empty recipients (1 MB of file, 32 MB
// of strings) is refused as damage; its file is imported as an orphan.
TEST_F(QueueWithMails, RecordWithMoreRecipientsThanEverWrittenIsRefused)
{
    Queue(1);
    const std::unique_ptr<cMessage> message = cycle.m_Queue.Load(0);
    cycle.ClearMessageQueue();
    ktArchive archive = ktArchive::ForStoring();
    archive.WriteInt(4);
    archive.WriteInt(1);
    std::vector<std::string> names;
    message->Serialize(archive, names);
    std::string record = archive.Bytes();
    // The file name, the empty envelope sender, then the count of the recipients (none).
    const std::size_t at = record.rfind(message->GetFileName()) + message->GetFileName().size() + 1;
    ASSERT_EQ(record.substr(at, 4), Int(0));
    constexpr std::int32_t kRecipients = 1000000;
    record.replace(at, 4, Int(kRecipients) + std::string(kRecipients, '\0'));
    WriteTextFile(File("Messages.tmp"), record);

    cycle.LoadMessageQueue();
    EXPECT_TRUE(cycle.Logged("Error while loading temp messages"));
    ASSERT_EQ(cycle.m_Queue.size(), 1U);
    EXPECT_TRUE(cycle.m_Queue.Load(0)->m_RecipientList.empty());
}

// A flipped bit in a record that still reads (its delete mark here) fails
// the file's checksum: no record is trusted and every mail is imported as an
// orphan, none dropped and no file deleted.
TEST_F(QueueWithMails, FlippedBitInTheQueueFileImportsEveryMailAsAnOrphan)
{
    Queue(2);
    const std::string second = cycle.m_Queue.Load(1)->GetFileName();
    cycle.SaveMessageQueue();
    cycle.ClearMessageQueue();
    std::string bytes = ReadTextFile(File("Messages.tmp"));
    const std::size_t deleteMark = bytes.rfind(second) - 1 - 4; // the int before the file name's text
    ASSERT_EQ(bytes.substr(deleteMark, 4), Int(0));
    bytes[deleteMark] ^= 0x01;
    WriteTextFile(File("Messages.tmp"), bytes);

    cycle.LoadMessageQueue();
    EXPECT_EQ(QueuedSubjects(cycle), (std::vector<std::string>{"mail 1", "mail 2"}));
    EXPECT_EQ(MessageFiles().size(), 2U);
    EXPECT_TRUE(cycle.Logged("Error while loading temp messages"));
}

// A journal record naming a finished mail, with a flipped digit that names
// another, undelivered one: the record fails its check and deletes nothing.
TEST_F(QueueWithMails, FlippedBitInTheQueueJournalDeletesNothing)
{
    Queue(2);
    const std::string first = cycle.m_Queue.Load(0)->GetFileName();
    const std::string second = cycle.m_Queue.Load(1)->GetFileName();
    ASSERT_EQ(first.size(), second.size());
    cycle.SaveMessageQueue();
    cycle.ClearMessageQueue();
    {
        StateJournal journal = cycle.QueueFileStep().Journal();
        ASSERT_TRUE(journal.Append(QueueFile::FinishedJournalRecord(first)));
    }
    std::string journal = ReadTextFile(File("Messages.tmp.journal"));
    journal.replace(journal.find(first), first.size(), second);
    WriteTextFile(File("Messages.tmp.journal"), journal);

    cycle.LoadMessageQueue();
    EXPECT_EQ(QueuedSubjects(cycle), (std::vector<std::string>{"mail 1", "mail 2"}));
    EXPECT_TRUE(std::filesystem::exists(File(second)));
    EXPECT_TRUE(cycle.Logged("WARNING: Error reading or writing file Messages.tmp.journal!"));
}

// A journal record whose file cannot be deleted keeps the journal; the name
// of a file it did delete must not stay in it, or a new mail given that name
// (the counter starts again when its stored value is lost or the clock goes
// back a day) would be taken for finished at the next load and deleted.
TEST_F(QueueWithMails, NameOfADeletedFinishedFileLeavesTheJournal)
{
    Queue(2);
    const std::string first = cycle.m_Queue.Load(0)->GetFileName();
    const std::string second = cycle.m_Queue.Load(1)->GetFileName();
    cycle.ClearMessageQueue(); // no queue file: both are orphans
    m_Counter.m_Values = {};
    TheMessageStore().Counter().SetStore(m_Counter); // names start again at the first free one
    {
        StateJournal journal = cycle.QueueFileStep().Journal();
        ASSERT_TRUE(journal.Append(QueueFile::FinishedJournalRecord(second)));
        ASSERT_TRUE(journal.Append(QueueFile::FinishedJournalRecord(""))); // names the folder
    }

    cycle.LoadMessageQueue();
    EXPECT_EQ(QueuedSubjects(cycle), std::vector<std::string>{"mail 1"});
    EXPECT_FALSE(std::filesystem::exists(File(first))); // imported under a new name
    cycle.SaveMessageQueue();
    cycle.ClearMessageQueue();

    cycle.LoadMessageQueue();
    EXPECT_EQ(QueuedSubjects(cycle), std::vector<std::string>{"mail 1"});
    EXPECT_EQ(MessageFiles().size(), 1U);
}

TEST_F(QueueWithMails, WrongVersionTurnsEveryMessageFileIntoAnOrphan)
{
    Queue(2);
    const std::vector<std::string> before = MessageFiles();
    cycle.ClearMessageQueue();
    WriteTextFile(File("Messages.tmp"), Int(3) + Int(0));
    WriteTextFile(File("tiny.msg"), "ab");

    cycle.LoadMessageQueue();
    EXPECT_EQ(QueuedSubjects(cycle), (std::vector<std::string>{"mail 1", "mail 2"}));
    const std::vector<std::string> after = MessageFiles();
    EXPECT_EQ(after.size(), 2U); // new names; the tiny file held no mail
    for (const std::string& name : before)
        EXPECT_EQ(std::count(after.begin(), after.end(), name), 0) << name;
    // The text is kept byte for byte.
    for (const auto& message : QueuedMessages(cycle.m_Queue))
        EXPECT_EQ(ReadTextFile(message->FilePath()), Mail(Subject(*message).back() - '0'));
}

TEST_F(QueueWithMails, MessageWhoseFileIsGoneLeavesTheQueue)
{
    Queue(2);
    cycle.SaveMessageQueue();
    std::filesystem::remove(cycle.m_Queue.Load(0)->FilePath());
    const std::string gone = cycle.m_Queue.Load(0)->GetFileName();
    cycle.ClearMessageQueue();

    cycle.LoadMessageQueue();
    EXPECT_EQ(QueuedSubjects(cycle), std::vector<std::string>{"mail 2"});
    EXPECT_TRUE(cycle.Logged("Failure Messagefile " + gone + " could not be opened"));
    EXPECT_TRUE(cycle.Logged("Message was removed from the queue!"));
}

TEST_F(QueueWithMails, MailThatDeliveryFinishedIsDroppedWithItsFileAndNeverImportedAgain)
{
    // A crash after delivery journaled two mails and before their files went
    // and the queue was saved: one is still in the queue file, the other (a
    // notification made during the delivery) only a file, an orphan-to-be.
    Queue(3);
    cycle.SaveMessageQueue();
    auto notification = std::make_unique<cMessage>();
    notification->AddData(Mail(9));
    notification->Flush();
    const std::string delivered = cycle.m_Queue.Load(1)->GetFileName();
    const std::string notified = notification->GetFileName();
    {
        StateJournal journal = cycle.QueueFileStep().Journal();
        ASSERT_TRUE(journal.Append(QueueFile::FinishedJournalRecord(delivered)));
        ASSERT_TRUE(journal.Append(QueueFile::FinishedJournalRecord(notified)));
    }
    notification.reset();
    cycle.ClearMessageQueue();

    cycle.LoadMessageQueue();
    EXPECT_EQ(QueuedSubjects(cycle), (std::vector<std::string>{"mail 1", "mail 3"}));
    EXPECT_FALSE(std::filesystem::exists(File(delivered)));
    EXPECT_FALSE(std::filesystem::exists(File(notified)));
    EXPECT_FALSE(cycle.Logged("removed from the queue")); // dropped, not lost
    EXPECT_FALSE(std::filesystem::exists(File("Messages.tmp.journal")));

    // The queue file was written without it before the journal went: a crash
    // now, and the next load, find the same two mails.
    cycle.ClearMessageQueue();
    cycle.LoadMessageQueue();
    EXPECT_EQ(QueuedSubjects(cycle), (std::vector<std::string>{"mail 1", "mail 3"}));
    EXPECT_EQ(MessageFiles().size(), 2U);
}

// A left-over file as a crash leaves it: odd bytes, a Message-ID, and the
// service's own target header written by an outside sender.
TEST_F(MessageQueueFileTest, LeftOverFileKeepsItsBytesWhenImportedTwiceAndIsReadAsAFetchedMail)
{
    const std::string text = "X-ZELMOR-TARGETADDRESS: thief@outside.example\r\nFrom: a@b.example\r\n"
                             "To: user1@c.example\r\nMessage-ID: <left@b.example>\r\nSubject: left over\r\n\r\n"
                             "bare\rCR and 8-bit \xe4\xf6\r\n\r\n\r\nno line end at the end";
    WriteTextFile(File("20260101"
                       "00000077.msg"),
                  text);

    std::string name = "20260101"
                       "00000077.msg";
    for (int import = 1; import <= 2; ++import) {
        cycle.LoadMessageQueue();
        ASSERT_EQ(cycle.m_Queue.size(), 1U) << "import " << import;
        const std::unique_ptr<cMessage> message = cycle.m_Queue.Load(0);
        EXPECT_NE(message->GetFileName(), name) << "imported under a new name";
        name = message->GetFileName();
        EXPECT_EQ(ReadTextFile(File(name)), text) << "import " << import;
        EXPECT_EQ(MessageFiles(), std::vector<std::string>{name});
        EXPECT_EQ(message->m_MessageId, "<left@b.example>");
        EXPECT_FALSE(message->m_bTrustedSource);
        EXPECT_TRUE(message->m_bDistribute);
        EXPECT_EQ(message->m_ForwardAllTo, "");
        // A crash before the queue file listed it leaves it an orphan again.
        cycle.ClearMessageQueue();
        std::filesystem::remove(File("Messages.tmp"));
    }
}

// A crash while a mail was written or rewritten: the partial file is never
// taken (its mail is still on the server), the half rewritten one gets back
// the whole text it had before.
TEST_F(MessageQueueFileTest, PartialFilesGoAndAHalfRewrittenOrphanGetsItsOldText)
{
    WriteTextFile(File("20260101"
                       "00000001.msg.part"),
                  Mail(1));
    WriteTextFile(File("20260101"
                       "00000002.msg"),
                  "From: a@b.example\r\nTo: us");
    WriteTextFile(File("20260101"
                       "00000002.msg.old"),
                  Mail(2));

    cycle.LoadMessageQueue();
    EXPECT_EQ(QueuedSubjects(cycle), std::vector<std::string>{"mail 2"});
    EXPECT_EQ(ReadTextFile(cycle.m_Queue.Load(0)->FilePath()), Mail(2));
    std::vector<std::string> left;
    ListFolder(left, File("*.*"), false);
    EXPECT_EQ(left, (std::vector<std::string>{cycle.m_Queue.Load(0)->GetFileName(), "Messages.tmp"}));
}

// Each step of a long import is in the queue file at once: a crash in the
// middle leaves the mails imported so far queued, and the next load goes on.
TEST_F(MessageQueueFileTest, LongImportWritesTheQueueFileInSteps)
{
    struct CheckedCycle : RecordingCycle {
        using RecordingCycle::RecordingCycle;
        void SaveMessageQueue() override
        {
            RecordingCycle::SaveMessageQueue();
            ++saves;
            // The queue file as a crash now would leave it lists every mail imported so far.
            EXPECT_EQ(ReadTextFile(InProgramFolder("Messages.tmp")).substr(4, 4),
                      Int(static_cast<std::int32_t>(m_Queue.size())));
        }
        int saves = 0;
    } checked([] { return std::time_t{0}; });
    for (int n = 0; n < 250; ++n)
        WriteTextFile(File("left" + std::to_string(1000 + n) + ".msg"), Mail(n % 10));

    checked.LoadMessageQueue();
    EXPECT_EQ(checked.m_Queue.size(), 250U);
    EXPECT_EQ(checked.saves, 3);
}

// The orphans of a long import keep their journaled keys through its steps:
// a kill after the first step's save leaves the rest keyed as the intake
// journaled them, not by their files, at the next start.
TEST_F(MessageQueueFileTest, KilledImportKeepsTheJournaledKeysOfTheOrphansLeft)
{
    struct KilledCycle : RecordingCycle {
        using RecordingCycle::RecordingCycle;
        void SaveMessageQueue() override
        {
            RecordingCycle::SaveMessageQueue();
            if (killAfterSave)
                throw std::runtime_error("killed");
        }
        bool killAfterSave = true;
    } killed([] { return std::time_t{0}; });
    constexpr int kOrphans = 150;
    const auto fetched = [](int n) { return platform::Sha256Hex("as fetched " + std::to_string(n)); };
    for (int n = 0; n < kOrphans; ++n) {
        const std::string name = "left" + std::to_string(1000 + n) + ".msg";
        WriteTextFile(File(name), Mail(n));
        ASSERT_TRUE(StateJournal(File("msgkeys.tmp")).Append(Text(name) + Text(fetched(n)) + Text(fetched(n))));
    }

    EXPECT_THROW(killed.LoadMessageQueue(), std::runtime_error);
    killed.ClearMessageQueue();
    killed.killAfterSave = false;
    killed.LoadMessageQueue();

    ASSERT_EQ(killed.m_Queue.size(), static_cast<std::size_t>(kOrphans));
    for (const auto& message : QueuedMessages(killed.m_Queue)) {
        const int n = std::stoi(Subject(*message).substr(std::string("mail ").size()));
        EXPECT_EQ(DeliveryState::Of(*message).text, fetched(n)) << Subject(*message);
    }
}

// A key journal that cannot be used whole is named in a warning with the
// number of its records lost; its left-over files are still queued.
enum class KeyJournalDamage { None, RandomBytes, CutShort, SwappedDigests, NoDigest };

struct DamagedKeyJournalCase {
    const char* name;
    KeyJournalDamage damage;
    const char* warning; // "" for none
};

constexpr DamagedKeyJournalCase kDamagedKeyJournalCases[] = {
    {"Intact", KeyJournalDamage::None, ""},
    {"RandomBytes", KeyJournalDamage::RandomBytes, "WARNING: 5 records of msgkeys.tmp.journal could not be used"},
    {"CutShort", KeyJournalDamage::CutShort, "WARNING: 1 records of msgkeys.tmp.journal could not be used"},
    {"SwappedDigests", KeyJournalDamage::SwappedDigests, "WARNING: 2 records of msgkeys.tmp.journal could not be used"},
    {"NoDigest", KeyJournalDamage::NoDigest, "WARNING: 1 records of msgkeys.tmp.journal could not be used"},
};

class DamagedKeyJournalTest : public MessageQueueFileTest, public testing::WithParamInterface<DamagedKeyJournalCase> {};

TEST_P(DamagedKeyJournalTest, IsNamedInAWarningWithTheRecordsLost)
{
    const std::string text = platform::Sha256Hex("text");
    const std::string header = platform::Sha256Hex("header");
    for (const char* name : {"left1000.msg", "left1001.msg", "left1002.msg"}) {
        WriteTextFile(File(name), Mail(name[7] - '0'));
        const std::string second = GetParam().damage == KeyJournalDamage::NoDigest && name[7] == '1' ? "none" : text;
        ASSERT_TRUE(StateJournal(File("msgkeys.tmp")).Append(Text(name) + Text(second) + Text(header)));
    }
    const std::string journal = File("msgkeys.tmp.journal");
    std::string bytes = ReadTextFile(journal);
    switch (GetParam().damage) {
    case KeyJournalDamage::None:
    case KeyJournalDamage::NoDigest:
        break;
    case KeyJournalDamage::RandomBytes:
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((i * 167 + 91) % 251);
        break;
    case KeyJournalDamage::CutShort:
        bytes.resize(bytes.size() - 5);
        break;
    case KeyJournalDamage::SwappedDigests: // in the first two records, their checksums left as they were
        for (int record = 0; record < 2; ++record) {
            const std::size_t at = bytes.find(text);
            const std::size_t headerAt = bytes.find(header, at);
            bytes.replace(headerAt, header.size(), text);
            bytes.replace(at, text.size(), header);
        }
        break;
    }
    WriteTextFile(journal, bytes);

    cycle.LoadMessageQueue();

    EXPECT_EQ(cycle.m_Queue.size(), 3U);
    if (*GetParam().warning == '\0')
        EXPECT_FALSE(cycle.Logged("msgkeys.tmp.journal"));
    else
        EXPECT_TRUE(cycle.Logged(GetParam().warning)) << testing::PrintToString(cycle.log);
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedKeyJournalTest, testing::ValuesIn(kDamagedKeyJournalCases),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_F(MessageQueueFileTest, PickupFilesAreImportedMsgFirstAndGoOnlyOnceQueued)
{
    std::filesystem::create_directory(File("pickup"));
    WriteTextFile(File("pickup/a.eml"), Mail(1));
    WriteTextFile(File("pickup/b.msg"), Mail(2));
    WriteTextFile(File("pickup/c.msg"), "ab\r\n");     // no mail: dropped
    WriteTextFile(File("pickup/d.msg.part"), Mail(4)); // still being written under another name
    cycle.HELO_Domain = "gate.corp.example";

    cycle.LoadMessageQueue();
    ASSERT_EQ(cycle.m_Queue.size(), 2U);
    EXPECT_EQ(Subject(*cycle.m_Queue.Load(0)), "mail 2");
    EXPECT_EQ(Subject(*cycle.m_Queue.Load(1)), "mail 1");
    // Each gets a Message-ID of its own in the form of RFC 5322.
    for (const auto& message : QueuedMessages(cycle.m_Queue)) {
        EXPECT_EQ(message->m_AccountName, "Pickup-Folder");
        const std::string id = "<" + message->GetFileName() + "@gate.corp.example>";
        EXPECT_NE(ReadTextFile(message->FilePath()).find("\r\nMessage-ID: " + id + "\r\n"), std::string::npos);
        EXPECT_EQ(message->m_MessageId, id);
    }
    EXPECT_EQ(cycle.log.front(), "Reading 3 new messages from PICKUP folder");

    std::vector<std::string> left;
    ListFolder(left, File("pickup/*"), false);
    EXPECT_EQ(left, std::vector<std::string>{"d.msg.part"});
    // The queue file already lists the picked-up mail.
    CycleTest::cycle.ClearMessageQueue();
    cycle.LoadMessageQueue();
    EXPECT_EQ(QueuedSubjects(cycle), (std::vector<std::string>{"mail 1", "mail 2"}));
}

TEST_F(MessageQueueFileTest, OldQueueFileIsConvertedAndRewritten)
{
    // Version 2: seven ignored texts, target flag, target address, the lines,
    // then a count of further ignored texts.
    std::string record;
    for (int i = 0; i < 7; ++i)
        record += Text("x");
    record += Int(0) + Text("boss@c.example") + Int(3) + Text("Subject: converted\r\n") + Text("\r\n") +
              Text("text\r\n") + Int(1) + Text("ignored");
    WriteTextFile(File("Messages.tmp"), Int(2) + Int(1) + record);

    cycle.LoadMessageQueue();
    ASSERT_EQ(cycle.m_Queue.size(), 1U);
    EXPECT_EQ(Subject(*cycle.m_Queue.Load(0)), "converted");
    EXPECT_FALSE(cycle.m_Queue.Load(0)->m_bDistribute);
    EXPECT_EQ(cycle.m_Queue.Load(0)->m_ForwardAllTo, "boss@c.example");
    EXPECT_EQ(ReadTextFile(cycle.m_Queue.Load(0)->FilePath()), "Subject: converted\r\n\r\ntext\r\n");
    EXPECT_EQ(cycle.log.front(), "Converting old messages.tmp file...");
    EXPECT_EQ(ReadTextFile(File("Messages.tmp")).substr(0, 8), Int(4) + Int(1));
}

TEST_F(MessageQueueFileTest, OldQueueRecordWithoutTextQueuesNothing)
{
    // A record of no lines has no mail and no file: queued, it would name a
    // file that never was.
    const auto record = [](const std::vector<std::string>& lines) {
        std::string bytes;
        for (int i = 0; i < 7; ++i)
            bytes += Text("x");
        bytes += Int(0) + Text("") + Int(static_cast<std::int32_t>(lines.size()));
        for (const std::string& line : lines)
            bytes += Text(line);
        return bytes + Int(0);
    };
    WriteTextFile(File("Messages.tmp"), Int(2) + Int(2) + record({}) + record({"Subject: kept\r\n", "\r\n"}));

    cycle.LoadMessageQueue();
    ASSERT_EQ(cycle.m_Queue.size(), 1U);
    EXPECT_EQ(Subject(*cycle.m_Queue.Load(0)), "kept");
    EXPECT_TRUE(std::filesystem::exists(cycle.m_Queue.Load(0)->FilePath()));
}

} // namespace

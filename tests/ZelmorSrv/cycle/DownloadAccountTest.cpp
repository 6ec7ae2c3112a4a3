#include "ZelmorSrv/cycle/CMailCycle.h"
#include "ZelmorSrv/cycle/ImapDialogue.h"
#include "ZelmorSrv/cycle/MailboxConnection.h"
#include "ZelmorSrv/cycle/MessageIntake.h"
#include "ZelmorSrv/cycle/Pop3Dialogue.h"
#include "common/ktFormat.h"
#include "tests/ZelmorSrv/cycle/CycleTestSupport.h"
#include "tests/ZelmorSrv/cycle/FakeMailboxes.h"
#include "tests/ZelmorSrv/cycle/HeapMeter.h"
#include "tests/ZelmorSrv/cycle/RetrievalTestFixture.h"
#include "tests/support/Loopback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <thread>

namespace {

using namespace std::string_literals;

TEST_F(RetrievalTest, Pop3FetchesUnstuffsDeletesAtQuitAndRecordsOnlyThen)
{
    // Stored text; the server sends each line that begins with a dot with a second dot.
    const std::string mbox = "From x Mon Jan 1\r\n.dot line\r\n.\r\n\r\n..\r\nend\r\n";
    FakePop3 pop({{"a1", mbox}, {"a2", "Subject: two\r\n\r\nb\r\n"}});
    account.Port = static_cast<int>(pop.server.Port());
    account.Leave_Mail_on_Host = 0;
    // Before anything is deleted, the queue file and the records are on disk.
    bool savedBeforeDele = false;
    pop.onDele = [&] {
        const std::string queueFile = ReadTextFile(File("Messages.tmp"));
        savedBeforeDele =
            !cycle.m_Queue.empty() &&
            queueFile.find(cycle.m_Queue.Load(cycle.m_Queue.size() - 1)->GetFileName()) != std::string::npos &&
            ReadTextFile(File("msguids.tmp")).find(" a2\r\n") != std::string::npos;
    };
    cycle.DownloadAccount(account);

    ASSERT_EQ(cycle.m_Queue.size(), 2u) << ::testing::PrintToString(cycle.log);
    EXPECT_TRUE(savedBeforeDele);
    EXPECT_EQ(QueuedTexts()[0], "Received: " + mbox);
    EXPECT_EQ(QueuedTexts()[1], "Subject: two\r\n\r\nb\r\n");
    EXPECT_EQ(cycle.m_Queue.Load(0)->m_AccountName, "Alice");
    EXPECT_TRUE(pop.mails.empty());
    ASSERT_EQ(cycle.m_DownloadedUids.size(), 2u);
    EXPECT_EQ(cycle.m_DownloadedUids[0].m_Key, "127.0.0.1!alice! a1\r\n");
    EXPECT_TRUE(cycle.m_DownloadedUids[0].m_bDeletedOnServer);
    EXPECT_TRUE(cycle.Logged("2 emails found on the server, 0 already downloaded."));
    EXPECT_EQ(pop.server.commands.back(), "QUIT");
    // The UIDL listing that showed the server's support is the one checked against LIST.
    EXPECT_EQ(std::count(pop.server.commands.begin(), pop.server.commands.end(), "UIDL"), 1);
    EXPECT_EQ(pop.server.commands[2], "PASS secret"); // after CAPA and USER
    EXPECT_TRUE(cycle.Logged(">PASS ****"));
    ExpectPasswordNowhere();
}

TEST_F(RetrievalTest, Pop3CutBetweenDeleAndQuitLosesNothingAndFetchesNothingTwice)
{
    FakePop3 pop(Mails(2));
    pop.cutAfterDele = true;
    account.Port = static_cast<int>(pop.server.Port());
    cycle.DownloadAccount(account);
    EXPECT_EQ(cycle.m_Queue.size(), 2u);
    EXPECT_EQ(pop.mails.size(), 2u); // the server deleted nothing
    ASSERT_EQ(cycle.m_DownloadedUids.size(), 2u);
    EXPECT_FALSE(cycle.m_DownloadedUids[0].m_bDeletedOnServer); // so the record is kept

    pop.cutAfterDele = false;
    pop.server.commands.clear();
    cycle.DownloadAccount(account);
    EXPECT_EQ(cycle.m_Queue.size(), 2u);
    EXPECT_EQ(CountCommands(pop.server.commands, "RETR"), 0);
    EXPECT_TRUE(pop.mails.empty());
    EXPECT_TRUE(cycle.m_DownloadedUids[1].m_bDeletedOnServer);
}

// UIDL that fails for now is tried four times, each sending it twice with
// pauses, then the mailbox is listed by LIST; UIDL refused for good is asked
// for once. Either way the mails are then known by their text.
TEST_F(RetrievalTest, Pop3WithoutUidlListsByListAfterAsManyAttemptsAsTheRefusalCalls)
{
    const struct {
        std::string refusal;
        int uidlSent;
        platform::Millis pauses;
    } cases[] = {
        {"-ERR [SYS/TEMP] try again later\r\n", 8, 8 * 3000},
        {"-ERR [IN-USE] mailbox busy\r\n", 8, 8 * 3000},
        {"-err not supported\r\n", 1, 0},
        {"-ERR [SYS/PERM] not here\r\n", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        FakePop3 pop(Mails(2));
        pop.refuseUidl = true;
        pop.uidlRefusal = c.refusal;
        account.Port = static_cast<int>(pop.server.Port());
        account.Leave_Mail_on_Host = 1;
        cycle.log.clear();
        cycle.ClearMessageQueue();
        cycle.m_DownloadedUids.clear();
        const platform::Millis start = clock.Now();
        cycle.DownloadAccount(account);

        EXPECT_EQ(std::count(pop.server.commands.begin(), pop.server.commands.end(), "UIDL"), c.uidlSent);
        EXPECT_GE(clock.Now() - start, c.pauses); // the pauses ran on the loop's clock
        for (int attempt = 1; attempt <= 3; ++attempt)
            EXPECT_EQ(cycle.Logged("No Messages on Host. # " + std::to_string(attempt) + "."), c.uidlSent > 1);
        EXPECT_EQ(cycle.m_Queue.size(), 2u);
        ASSERT_EQ(cycle.m_DownloadedUids.size(), 2u);
        EXPECT_TRUE(cycle.m_DownloadedUids[0].m_Key.starts_with("127.0.0.1!alice!TEXT-SHA256 "));
        EXPECT_EQ(CountCommands(pop.server.commands, "DELE"), 0);
    }
}

// A server without UIDL: UIDL is asked for once per connection, the warning
// comes once, and each mail, with or without a Message-ID, is queued once
// over any number of connections, even when the server marks it read in its
// header (Status:). The keep rules act on the record of its first download.
TEST_F(RetrievalTest, Pop3WithoutUidlKnowsItsMailsByTheirHeader)
{
    const std::vector<FakeMail> mails = {
        {"", "Message-ID: <a@outside.test>\r\nSubject: with id\r\n\r\nbody a\r\n"},
        {"", "Subject: without id\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\nbody b\r\n"},
        {"", "Subject: without id\r\nDate: Mon, 1 Jan 2024 10:00:01 +0000\r\n\r\nbody b\r\n"},
    };
    // The server marks a mail read once it was retrieved, as mbox servers do.
    const auto markRead = [](FakePop3& pop) {
        for (FakeMail& mail : pop.mails)
            if (mail.text.find("Status:") == std::string::npos)
                mail.text.insert(mail.text.find("\r\n\r\n") + 2, "Status: RO\r\n");
    };
    const struct {
        const char* name;
        int keepRule;
        int connections;
        std::int64_t daysBetween;
        bool firstQuitCut; // the deletions of the first connection do not take effect
        std::size_t leftOnServer;
    } cases[] = {
        {"keep all", 1, 3, 1, false, 3},
        {"keep 30 days, 29 days later", 2, 2, 29, false, 3},
        {"keep 30 days, 30 days later", 2, 2, 30, false, 0},
        {"delete, the first deletion lost", 0, 2, 0, true, 0},
    };
    account.Displayname = "Alice";
    account.Leave_Mail_on_Host_days = 30;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePop3 pop(mails);
        pop.refuseUidl = true;
        pop.cutAfterDele = c.firstQuitCut;
        account.Port = static_cast<int>(pop.server.Port());
        account.Leave_Mail_on_Host = c.keepRule;
        cycle.log.clear();
        cycle.ClearMessageQueue();
        cycle.m_DownloadedUids.clear();
        cycle.SaveDownloadedUids(); // no records from the case before
        for (int connection = 0; connection < c.connections; ++connection) {
            cycle.LoadDownloadedUids();
            cycle.DownloadAccount(account);
            cycle.SaveDownloadedUids(); // a cycle ends
            markRead(pop);
            pop.cutAfterDele = false;
            m_Now += c.daysBetween * 86400;
        }

        EXPECT_EQ(std::count(pop.server.commands.begin(), pop.server.commands.end(), "UIDL"), c.connections);
        EXPECT_EQ(CountCommands(pop.server.commands, "RETR"), 3 * c.connections);
        EXPECT_EQ(cycle.m_Queue.size(), 3u) << ::testing::PrintToString(cycle.log);
        EXPECT_EQ(pop.mails.size(), c.leftOnServer);
        EXPECT_EQ(
            std::count_if(cycle.log.begin(), cycle.log.end(),
                          [](const std::string& line) { return line.find("gives no UIDs") != std::string::npos; }),
            &c == &cases[0] ? 1 : 0)
            << "once per account and service run";
    }
}

// UIDs far longer than RFC 1939 allows (70 characters) are kept by their
// digest: the listing, the memory and the record file stay small, and the
// mails are known at the next connection. The server runs on a thread of its
// own and makes each UIDL line only when the connection takes it, so the
// heap holds what the client keeps.
TEST_F(RetrievalTest, OverLongUidsAreKeptByTheirDigest)
{
    constexpr int kMails = 150;
    constexpr std::size_t kUidBytes = 1 << 20;
    constexpr std::size_t kMostHeap = 32 << 20; // a few lines in the socket, not the listing
    constexpr std::size_t kMostFileBytesPerMail = 128;
    std::promise<unsigned> port;
    std::atomic<bool> stop = false;
    int retrievals = 0;
    std::thread serverThread([&] {
        FakePop3 pop(Mails(kMails));
        pop.uidOnWire = [](const std::string& uid) { return uid + std::string(kUidBytes, 'u'); };
        port.set_value(pop.server.Port());
        while (!stop)
            platform::EventLoop::ForThisThread().Pump(10);
        retrievals = CountCommands(pop.server.commands, "RETR");
    });
    // The server runs on a thread of its own: the waits for it take real time
    // (the fixture's manual clock would run a slow start of it into the time-out).
    loop.SetClock(platform::SystemClock());
    account.Port = static_cast<int>(port.get_future().get());
    account.Leave_Mail_on_Host = 1;
    cycle.m_bTraceTraffic = false; // the trace would keep each line in the log
    heap_meter::MarkPeak();
    cycle.DownloadAccount(account);
    const std::size_t peak = heap_meter::PeakSinceMark();
    cycle.SaveDownloadedUids();

    EXPECT_EQ(cycle.m_Queue.size(), static_cast<std::size_t>(kMails));
    EXPECT_LE(peak, kMostHeap);
    EXPECT_LE(std::filesystem::file_size(File("msguids.tmp")), kMails * kMostFileBytesPerMail);
    EXPECT_EQ(cycle.m_DownloadedUids.size(), static_cast<std::size_t>(kMails));
    EXPECT_TRUE(cycle.m_DownloadedUids[0].m_Key.starts_with("127.0.0.1!alice!UID-SHA256 "));
    EXPECT_NE(cycle.m_DownloadedUids[0].m_Key, cycle.m_DownloadedUids[1].m_Key);

    cycle.LoadDownloadedUids();
    cycle.DownloadAccount(account);
    stop = true;
    serverThread.join();
    EXPECT_EQ(retrievals, kMails); // all in the first connection
    EXPECT_EQ(cycle.m_Queue.size(), static_cast<std::size_t>(kMails));
    EXPECT_TRUE(cycle.Logged("150 emails found on the server, 150 already downloaded."));
}

TEST_F(RetrievalTest, Pop3ListAndUidlDisagreeingFailsTheConnection)
{
    FakePop3 pop(Mails(2));
    pop.extraListNumber = 7;
    account.Port = static_cast<int>(pop.server.Port());
    cycle.DownloadAccount(account);

    EXPECT_TRUE(cycle.Logged("No Messages on Host. Message 7 from LIST command wasn't not found in UIDL command"));
    EXPECT_TRUE(cycle.Logged("Mail retrieval failed, reason: Error when using UIDL or LIST command"));
    EXPECT_EQ(std::count(pop.server.commands.begin(), pop.server.commands.end(), "LIST"), 4);
    EXPECT_EQ(std::count(pop.server.commands.begin(), pop.server.commands.end(), "UIDL"),
              4); // the first answer serves the first attempt
    EXPECT_EQ(CountCommands(pop.server.commands, "RETR"), 0);
    Settle();
    EXPECT_EQ(pop.server.commands.back(), "QUIT");
    ASSERT_EQ(cycle.warnings.size(), 1u);
}

// A read time-out in the middle of message 3 of 5 puts the framing in doubt:
// the connection ends without QUIT and keeps no mail it has not confirmed.
// Message 3 fails alone (logged with what was read, its file gone) and stays
// on the server; the next connection follows at once, and the others arrive
// in the same cycle.
TEST_F(RetrievalTest, Pop3TimeOutInsideAMessage)
{
    FakePop3 pop(Mails(5));
    pop.stallIn = 3;
    account.Port = static_cast<int>(pop.server.Port());
    cycle.DownloadAccount(account);

    const std::string notEnded = "Mail 3 did not end within the time-out (27 bytes listed, 17 read)";
    EXPECT_TRUE(cycle.Logged("Mail retrieval failed, reason: " + notEnded + "; it stays on the server. ["))
        << ::testing::PrintToString(cycle.log);
    EXPECT_TRUE(cycle.Logged("bytes read, last lines: 'Subject: mail 3/Subject: mail 3///'"));
    EXPECT_TRUE(cycle.Logged("The framing of the connection to Alice is in doubt"));
    const std::vector<std::string> queued = QueuedTexts();
    const auto files = std::count_if(std::filesystem::directory_iterator(m_Dir.Path()), {},
                                     [](const auto& file) { return file.path().extension() == ".msg"; });
    EXPECT_EQ(files, static_cast<long>(queued.size())); // the broken message's file is gone
    for (const auto& message : QueuedMessages(cycle.m_Queue))
        message->DeleteFile();
    const std::vector<FakeMail> mails = Mails(5);
    EXPECT_EQ(queued, (std::vector<std::string>{mails[0].text, mails[1].text, mails[3].text, mails[4].text}));
    ASSERT_EQ(pop.mails.size(), 1u); // only message 3 stays
    EXPECT_EQ(pop.mails[0].uid, "uid3");
}

// LIST sizes: a number is the size; any other line (a word, no size, blanks
// after the number, 0) is logged with the account and the line, and its mail
// is fetched with its size unknown.
TEST_F(RetrievalTest, Pop3ListSizes)
{
    FakePop3 pop(Mails(5));
    pop.refuseUidl = true;
    pop.listAnswer = "1 30\r\n2 abc\r\n3\r\n4 \r\n5 0\r\n";
    account.Port = static_cast<int>(pop.server.Port());
    account.Leave_Mail_on_Host = 1;
    cycle.DownloadAccount(account);
    EXPECT_TRUE(cycle.Logged("Reading msg 1 (30 bytes)"));
    for (const std::string line : {"2 abc", "3", "4 ", "5 0"}) {
        EXPECT_TRUE(cycle.Logged("The listing of alice at 127.0.0.1 gives no size in the line '" + line + "'"))
            << line << ::testing::PrintToString(cycle.log);
        EXPECT_TRUE(cycle.Logged("Reading msg " + line.substr(0, 1) + " (0 bytes)")) << line;
    }
    EXPECT_EQ(cycle.m_Queue.size(), 5u);
    EXPECT_FALSE(cycle.Logged("Mail retrieval failed"));
}

// A listing that names a message number twice queues its mail once.
TEST_F(RetrievalTest, RepeatedMessageNumbersAreListedOnce)
{
    {
        FakePop3 pop(Mails(2));
        pop.refuseUidl = true;
        pop.listAnswer = "1 30\r\n2 30\r\n1 30\r\n";
        account.Port = static_cast<int>(pop.server.Port());
        cycle.DownloadAccount(account);
        EXPECT_EQ(cycle.m_Queue.size(), 2u);
    }
    cycle.ClearMessageQueue();
    {
        FakeImap imap(Mails(2));
        imap.searchAnswer = " 2 1 2 2";
        account.Port = static_cast<int>(imap.server.Port());
        account.IMAP_not_POP = true;
        cycle.DownloadAccount(account);
        EXPECT_EQ(cycle.m_Queue.size(), 2u);
        EXPECT_EQ(CountCommands(imap.server.commands, "zelmor"), 2); // one body fetch each mail
    }
}

// A server claiming two billion messages without SEARCH: the listing asks for
// no more than the account may fetch in one pass (and room for mails that
// fail), and the rest comes later.
TEST_F(RetrievalTest, HugeExistsCountListsOnlyOnePass)
{
    FakeImap imap(Mails(3));
    imap.refuseSearch = true;
    imap.existsCount = "2147483647";
    cycle.maxnrinonepass = 2;
    account.Port = static_cast<int>(imap.server.Port());
    account.IMAP_not_POP = true;
    account.Leave_Mail_on_Host = 0;
    cycle.DownloadAccount(account);
    EXPECT_EQ(cycle.m_Queue.size(), 2u);
    std::size_t listed = 0;
    for (const std::string& command : imap.server.commands)
        if (command.ends_with("(UID RFC822.SIZE)"))
            listed += MailsNamed(command);
    EXPECT_EQ(listed, 2u + MessageIntake::kListingSlack);
    ASSERT_EQ(imap.mails.size(), 1u);

    imap.server.commands.clear();
    cycle.DownloadAccount(account); // the two records are gone with their mails
    EXPECT_EQ(cycle.m_Queue.size(), 3u);
    EXPECT_TRUE(imap.mails.empty());
}

TEST_F(RetrievalTest, MessageIdsThatAreNotUniqueBecomeTheFileName)
{
    cycle.MessageIdSenders = "other@sender.test; Bot@Sender.test";
    const struct {
        std::string header;
        bool replaced;
    } cases[] = {
        {"Message-ID: <a.scanner@host.test>", true},
        {"Message-ID: .scanner@host.test", false},
        {"Message-ID: <x__MESSAGE__ID__y>", true},
        {"Message-ID: <id@host.test>\r\nX-Mailer: Dell MFP 1600", true},
        {"Message-ID: <id@host.test>\r\nFrom: xbot@sender.test", true},
        {"Message-ID: <id@host.test>\r\nFrom: bot@sender.test", false}, // at the first character
        {"Message-ID: <id@host.test>", false},
    };
    std::vector<FakeMail> mails;
    for (const auto& c : cases)
        mails.push_back({"u" + std::to_string(mails.size()), c.header + "\r\nSubject: s\r\n\r\nbody\r\n"});
    FakePop3 pop(mails);
    account.Port = static_cast<int>(pop.server.Port());
    cycle.DownloadAccount(account);
    ASSERT_EQ(cycle.m_Queue.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::unique_ptr<cMessage> loaded = cycle.m_Queue.Load(i);
        const cMessage& message = *loaded;
        const bool replaced = message.m_MessageId.find("host.test") == std::string::npos &&
                              message.m_MessageId.find("__MESSAGE__") == std::string::npos;
        EXPECT_EQ(replaced, cases[i].replaced) << cases[i].header << " -> " << message.m_MessageId;
    }
}

TEST_F(RetrievalTest, FetchStopsAtTheLimitPerPass)
{
    FakePop3 pop(Mails(5));
    cycle.maxnrinonepass = 2;
    account.Port = static_cast<int>(pop.server.Port());
    cycle.DownloadAccount(account);
    EXPECT_EQ(cycle.m_Queue.size(), 2u);
    EXPECT_EQ(pop.mails.size(), 3u);
    cycle.DownloadAccount(account);
    EXPECT_EQ(cycle.m_Queue.size(), 4u);
    EXPECT_EQ(pop.mails.size(), 1u);
}

TEST_F(RetrievalTest, KeepForDaysDeletesWhenTheRecordIsOldEnough)
{
    FakePop3 pop(Mails(2));
    account.Port = static_cast<int>(pop.server.Port());
    account.Leave_Mail_on_Host = 2;
    account.Leave_Mail_on_Host_days = 30;
    cycle.m_DownloadedUids.push_back({"127.0.0.1!alice! uid1\r\n", m_Now - 30 * 86400, false});
    cycle.m_DownloadedUids.push_back({"127.0.0.1!alice! uid2\r\n", m_Now - 30 * 86400 + 3600, false});
    cycle.DownloadAccount(account);
    EXPECT_TRUE(cycle.m_Queue.empty());
    ASSERT_EQ(pop.mails.size(), 1u);
    EXPECT_EQ(pop.mails[0].uid, "uid2");
    EXPECT_TRUE(cycle.Logged("2 emails found on the server, 2 already downloaded."));
}

TEST_F(RetrievalTest, ImapReadsTheLiteralByCountAndSkipsUnsolicitedLines)
{
    // A mail whose lines look like the fetch's end and like its closing parenthesis.
    const std::string tricky = "Subject: tricky\r\n\r\nzelmor6kt OK done\r\n)\r\n* 3 EXISTS\r\nlast line without end";
    FakeImap imap({{"101", tricky}, {"102", "Subject: plain\r\n\r\nx\r\n"}});
    imap.unsolicited = "* 9 EXISTS\r\n* 1 RECENT\r\n* 1 FETCH (FLAGS (\\Seen))\r\n";
    account.Port = static_cast<int>(imap.server.Port());
    account.IMAP_not_POP = true;
    account.Password = "p\\a\"ss";
    account.Leave_Mail_on_Host = 0;
    cycle.DownloadAccount(account);

    ASSERT_EQ(cycle.m_Queue.size(), 2u) << ::testing::PrintToString(cycle.log);
    EXPECT_EQ(QueuedTexts()[0], tricky + "\r\n");
    EXPECT_EQ(QueuedTexts()[1], "Subject: plain\r\n\r\nx\r\n");
    EXPECT_EQ(imap.server.commands[0], R"(1kt LOGIN "alice" "p\\a\"ss")");
    EXPECT_EQ(imap.server.commands[3], "4kt FETCH 1:2 (UID RFC822.SIZE)");
    EXPECT_EQ(imap.server.commands[4], "zelmor5kt FETCH 1 (BODY.PEEK[])");
    EXPECT_TRUE(imap.mails.empty());
    ASSERT_EQ(cycle.m_DownloadedUids.size(), 2u);
    EXPECT_EQ(cycle.m_DownloadedUids[0].m_Key, "127.0.0.1!alice!101");
    EXPECT_TRUE(cycle.m_DownloadedUids[1].m_bDeletedOnServer);
    ExpectPasswordNowhere();
}

// The bytes stored for a mail do not depend on how its lines are framed,
// batched or split across reads: each row goes through POP3 (dot-stuffed,
// whole and dripped a byte at a time) and through an IMAP literal.
TEST_F(RetrievalTest, StoredTextKeepsEveryFramingOfTheLines)
{
    const std::string longLine(150000, 'x'); // longer than one read from the socket
    // A body of many runs and reads, whose lines of every length put each
    // framing in turn at the edge of a run, a read or a literal: dot lines,
    // lines ending in a dot, a lone CR, CR CR LF, a bare LF and a NUL byte.
    const auto manyRuns = [](const std::string& last) {
        const std::string odd[] = {"..dot", "..", "end.", "a\rb", "c\r\r", "d\ne", std::string("f\0g", 3)};
        std::string server = "Subject: a\r\n\r\n";
        std::string stored = server;
        for (int i = 0; i < 6000; ++i) {
            std::string line = std::string(static_cast<std::size_t>(i % 97), static_cast<char>('A' + i % 26));
            if (i % 13 == 0)
                line = odd[static_cast<std::size_t>(i / 13) % std::size(odd)] + line;
            server += line + "\r\n";
            // Stored: a lone CR stays in its line, a bare LF gets its CR, a NUL is a blank.
            for (const char c : line)
                stored += c == '\n' ? std::string("\r\n") : std::string(1, c == '\0' ? ' ' : c);
            stored += "\r\n";
        }
        return std::pair{server + last, stored + (last.empty() ? "" : last + "\r\n")};
    };
    const auto [manyRunsText, manyRunsStored] = manyRuns("");
    const auto [unendedText, unendedStored] = manyRuns("last");
    struct Case {
        const char* what;
        std::string text;   // as on the server
        std::string stored; // as in the message file
        bool pop3 = true;   // POP3 can only carry mails that end with CR LF
    };
    const std::vector<Case> cases = {
        {"plain", "Subject: a\r\n\r\none\r\ntwo\r\n", "Subject: a\r\n\r\none\r\ntwo\r\n"},
        {"bare LF inside a line", "Subject: a\r\n\r\nx\ny\r\nz\r\n", "Subject: a\r\n\r\nx\r\ny\r\nz\r\n"},
        {"CR CR LF", "Subject: a\r\n\r\nx\r\r\nz\r\n", "Subject: a\r\n\r\nx\r\r\nz\r\n"},
        {"lone CR inside a line", "Subject: a\r\n\r\nab\rcd\r\nz\r\n", "Subject: a\r\n\r\nab\rcd\r\nz\r\n"},
        {"lone CR before a dot line", "Subject: a\r\n\r\nab\r\n\r.\r\n\r..\r\nz\r\n",
         "Subject: a\r\n\r\nab\r\n\r.\r\n\r..\r\nz\r\n"},
        {"dot lines", "Subject: a\r\n\r\n..x\r\n.\r\n.y\r\nz.\r\n", "Subject: a\r\n\r\n..x\r\n.\r\n.y\r\nz.\r\n"},
        {"line longer than a read", "Subject: a\r\n\r\n" + longLine + "\r\nz\r\n",
         "Subject: a\r\n\r\n" + longLine + "\r\nz\r\n"},
        {"no final line end", "Subject: a\r\n\r\none\r\nlast", "Subject: a\r\n\r\none\r\nlast\r\n", false},
        {"no final line end after a lone CR", "Subject: a\r\n\r\none\r\nab\rcd", "Subject: a\r\n\r\none\r\nab\rcd\r\n",
         false},
        {"NUL byte", std::string("Subject: a\r\n\r\nx\0y\r\nz\r\n", 22), "Subject: a\r\n\r\nx y\r\nz\r\n"},
        {"many runs and reads", manyRunsText, manyRunsStored},
        {"many runs and reads, no final line end", unendedText, unendedStored, false},
    };
    int mails = 0; // every mail gets a UID of its own
    // Traced, every line is read alone; untraced, the lines go in runs.
    for (const bool traced : {true, false})
        for (const Case& c : cases) {
            for (const int way : {0, 1, 2}) { // POP3 whole, POP3 dripped, IMAP
                if (way < 2 && !c.pop3)
                    continue;
                // Short mails only: a dripped byte takes a step of the clock.
                const bool dripped = way == 1 && c.text.size() < 200;
                if (way == 1 && !dripped)
                    continue;
                SCOPED_TRACE(std::string(c.what) +
                             (way == 2  ? " (IMAP)"
                              : dripped ? " (POP3, dripped)"
                                        : " (POP3)") +
                             (traced ? ", traced" : ""));
                cycle.m_bTraceTraffic = traced;
                cycle.m_Queue.clear();
                std::optional<FakePop3> pop;
                std::optional<FakeImap> imap;
                if (way == 2) {
                    imap.emplace(std::vector<FakeMail>{{std::to_string(++mails), c.text}});
                    account.Port = static_cast<int>(imap->server.Port());
                } else {
                    pop.emplace(std::vector<FakeMail>{{"a" + std::to_string(++mails), c.text}});
                    if (dripped) {
                        pop->dripIn = 1;
                        pop->dripEvery = 1;
                    }
                    account.Port = static_cast<int>(pop->server.Port());
                }
                account.IMAP_not_POP = way == 2;
                cycle.DownloadAccount(account);

                ASSERT_EQ(cycle.m_Queue.size(), 1u) << ::testing::PrintToString(cycle.log);
                EXPECT_EQ(QueuedTexts()[0], c.stored);
            }
        }
}

// Runs of numbers that follow one another become ranges, in the order given;
// a step down or a gap starts a new member, and the largest number is safe.
TEST(ImapSequenceSetTest, RunsBecomeRanges)
{
    const struct {
        std::vector<int> numbers;
        std::string set;
    } cases[] = {
        {{}, ""},
        {{7}, "7"},
        {{1, 2, 3}, "1:3"},
        {{1, 3, 4, 7}, "1,3:4,7"},
        {{5, 4, 5}, "5,4:5"},
        {{2147483646, 2147483647, 1}, "2147483646:2147483647,1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ImapSequenceSet(c.numbers), c.set);
}

TEST_F(RetrievalTest, ImapListingWithoutSearchAndWithoutSize)
{
    {
        FakeImap imap(Mails(2));
        imap.refuseSearch = true;
        account.Port = static_cast<int>(imap.server.Port());
        account.IMAP_not_POP = true;
        cycle.DownloadAccount(account);
        EXPECT_EQ(cycle.m_Queue.size(), 2u); // listed 1 to the EXISTS count
    }
    {
        FakeImap imap(Mails(2), "* OK CUE IMAP4 Server ready\r\n");
        account.Port = static_cast<int>(imap.server.Port());
        cycle.DownloadAccount(account);
        EXPECT_EQ(CountCommands(imap.server.commands, "3kt SEARCH"), 0);
        EXPECT_EQ(imap.server.commands[2], "3kt FETCH 1:2 (UID RFC822.SIZE)");
    }
    {
        FakeImap imap(Mails(2));
        imap.omitSize = true;
        account.Port = static_cast<int>(imap.server.Port());
        cycle.DownloadAccount(account);
        EXPECT_TRUE(cycle.Logged("Error during imap communication at the FETCH SIZE command."));
    }
}

TEST_F(RetrievalTest, ImapTimeOutInsideALiteralIsReadAwayAndTheNextMessagesFollow)
{
    FakeImap imap(Mails(5));
    imap.stallIn = 3;
    imap.resumeAfter = 61000;
    account.Port = static_cast<int>(imap.server.Port());
    account.IMAP_not_POP = true;
    cycle.DownloadAccount(account);
    EXPECT_TRUE(cycle.Logged("Mail retrieval failed, reason: " + FormatResourceString(TextId::TimeoutMessage) + " ["));
    const std::vector<std::string> queued = QueuedTexts();
    ASSERT_EQ(queued.size(), 4u) << ::testing::PrintToString(cycle.log);
    EXPECT_EQ(queued[2], Mails(5)[3].text);
    ASSERT_EQ(imap.mails.size(), 1u);
    EXPECT_EQ(imap.mails[0].uid, "uid3");
}

TEST_F(RetrievalTest, ImapKeepingMailSendsNoStoreAndNoExpunge)
{
    FakeImap imap(Mails(2));
    account.Port = static_cast<int>(imap.server.Port());
    account.IMAP_not_POP = true;
    account.Leave_Mail_on_Host = 1;
    cycle.DownloadAccount(account);
    cycle.DownloadAccount(account); // the second connection finds both known
    EXPECT_EQ(cycle.m_Queue.size(), 2u);
    for (const std::string& command : imap.server.commands) {
        EXPECT_EQ(command.find("STORE"), std::string::npos);
        EXPECT_EQ(command.find("EXPUNGE"), std::string::npos);
    }
    EXPECT_TRUE(cycle.Logged("2 emails found on the server, 2 already downloaded."));
}

TEST_F(RetrievalTest, LineBreakInCredentialsIsRefusedBeforeAnythingIsSent)
{
    for (const bool imapAccount : {false, true}) {
        FakePop3 pop(Mails(1));
        FakeImap imap(Mails(1));
        account.IMAP_not_POP = imapAccount;
        account.Port = static_cast<int>(imapAccount ? imap.server.Port() : pop.server.Port());
        account.Password = "secret\r\nDELE 1";
        cycle.DownloadAccount(account);
        Settle();
        const std::vector<std::string>& commands = imapAccount ? imap.server.commands : pop.server.commands;
        EXPECT_EQ(commands, std::vector<std::string>{"QUIT"});
        for (const std::string& line : cycle.log)
            EXPECT_EQ(line.find("DELE 1"), std::string::npos) << line;
    }
}

TEST_F(RetrievalTest, SwitchedOffAccountDoesNothing)
{
    FakePop3 pop(Mails(1));
    account.Port = static_cast<int>(pop.server.Port());
    account.Server = "!127.0.0.1";
    cycle.DownloadAccount(account);
    EXPECT_TRUE(cycle.log.empty());
    EXPECT_EQ(pop.server.connections, 0);
}

// Commands go out several at a time (the server sees more than one arrive
// together) yet in the order and with the tags of one at a time, and the
// answers are read back in order even when the server completes pipelined
// commands after answering later ones, with lines between them that answer
// nothing asked (one of them with a literal, one naming a message in flight).
TEST_F(RetrievalTest, ImapPipelinedAnswersKeepTheirTagsAndOrder)
{
    for (const bool late : {false, true}) {
        SCOPED_TRACE(late);
        cycle.m_Queue.clear();
        cycle.m_DownloadedUids.clear();
        FakeImap imap(Mails(3));
        imap.lateCompletions = late;
        imap.unsolicited =
            "* 2 FETCH (FLAGS (\\Seen))\r\n* 9 FETCH (BODY[HEADER] {12}\r\nSubject: x\r\n)\r\n* 4 EXISTS\r\n";
        account.Port = static_cast<int>(imap.server.Port());
        account.IMAP_not_POP = true;
        account.Leave_Mail_on_Host = 0;
        cycle.DownloadAccount(account);

        EXPECT_EQ(QueuedTexts(), (std::vector<std::string>{Mails(3)[0].text, Mails(3)[1].text, Mails(3)[2].text}))
            << ::testing::PrintToString(cycle.log);
        EXPECT_EQ(imap.server.commands, (std::vector<std::string>{
                                            R"(1kt LOGIN "alice" "secret")",
                                            "2kt SELECT INBOX",
                                            "3kt SEARCH UNDELETED",
                                            "4kt FETCH 1:3 (UID RFC822.SIZE)",
                                            "zelmor5kt FETCH 1 (BODY.PEEK[])",
                                            "zelmor6kt FETCH 2 (BODY.PEEK[])",
                                            "zelmor7kt FETCH 3 (BODY.PEEK[])",
                                            R"(8kt STORE 1:3 +FLAGS (\Seen \Deleted))",
                                            "9kt EXPUNGE",
                                            "10kt LOGOUT",
                                        }));
        EXPECT_GE(imap.server.mostAtOnce, 3u);
        EXPECT_TRUE(imap.mails.empty());
        ASSERT_EQ(cycle.m_DownloadedUids.size(), 3u);
        EXPECT_EQ(cycle.m_DownloadedUids[2].m_Key, "127.0.0.1!alice!uid3");
        for (const auto& message : QueuedMessages(cycle.m_Queue))
            message->DeleteFile();
    }
}

// A server may answer pipelined body fetches out of turn (here the last
// first): the answers that came early are passed over and their mails asked
// for again, alone, after the others. Every mail arrives once, none counts
// as failed, and all are deleted.
TEST_F(RetrievalTest, ImapAnswersOutOfTurnAreAskedForAgainAlone)
{
    const std::vector<FakeMail> mails = Mails(3);
    FakeImap imap(mails);
    imap.reverseBodies = true;
    account.Port = static_cast<int>(imap.server.Port());
    account.IMAP_not_POP = true;
    account.Leave_Mail_on_Host = 0;
    cycle.DownloadAccount(account);

    EXPECT_EQ(QueuedTexts(), (std::vector<std::string>{mails[0].text, mails[1].text, mails[2].text}))
        << ::testing::PrintToString(cycle.log);
    const std::vector<std::string> bodyFetches = {
        "zelmor5kt FETCH 1 (BODY.PEEK[])", "zelmor6kt FETCH 2 (BODY.PEEK[])", "zelmor7kt FETCH 3 (BODY.PEEK[])",
        "zelmor8kt FETCH 2 (BODY.PEEK[])", "zelmor9kt FETCH 3 (BODY.PEEK[])",
    };
    EXPECT_EQ(std::vector<std::string>(imap.server.commands.begin() + 4, imap.server.commands.begin() + 9),
              bodyFetches);
    for (const std::string& line : cycle.log)
        EXPECT_EQ(line.find("failed"), std::string::npos) << line;
    EXPECT_TRUE(imap.mails.empty());
    EXPECT_EQ(cycle.m_DownloadedUids.size(), 3u);
}

// POP3 pipelines only when CAPA lists PIPELINING; a server that lists
// something else or refuses CAPA gets one command at a time, and the
// result is the same.
TEST_F(RetrievalTest, Pop3PipelinesOnlyWhenCapaListsIt)
{
    const struct {
        const char* name;
        std::string capa;
        bool pipelined;
    } cases[] = {
        {"listed", "+OK\r\nUIDL\r\npipelining\r\n.\r\n", true},
        {"not listed", "+OK\r\nUIDL\r\nTOP\r\n.\r\n", false},
        {"refused", "-ERR unknown command\r\n", false},
    };
    // More mails than one window of deletions.
    const std::vector<FakeMail> mails = Mails(static_cast<int>(Pop3Dialogue::kDeletionWindow) + 6);
    std::vector<std::string> texts;
    for (const FakeMail& mail : mails)
        texts.push_back(mail.text);
    std::vector<std::string> firstCommands;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cycle.m_Queue.clear();
        cycle.m_DownloadedUids.clear();
        FakePop3 pop(mails);
        pop.capa = c.capa;
        account.Port = static_cast<int>(pop.server.Port());
        cycle.DownloadAccount(account);

        // A pipelining server gets the whole deletion window at once.
        EXPECT_EQ(pop.server.mostAtOnce, c.pipelined ? Pop3Dialogue::kDeletionWindow : 1u);
        EXPECT_EQ(QueuedTexts(), texts);
        EXPECT_TRUE(pop.mails.empty());
        EXPECT_EQ(CountCommands(pop.server.commands, "CAPA"), 1);
        if (firstCommands.empty())
            firstCommands = pop.server.commands;
        EXPECT_EQ(pop.server.commands, firstCommands);
        for (const auto& message : QueuedMessages(cycle.m_Queue))
            message->DeleteFile();
    }
}

// A server that offers UTF-8 mode (RFC 6856) is asked for it after the login,
// so a mail with raw 8-bit headers comes as it is instead of the notice such
// a server sends in its place; a refusal leaves the retrieval going on, and a
// server that does not offer it is not asked.
TEST_F(RetrievalTest, Pop3AsksForUtf8ModeWhereTheServerOffersIt)
{
    const std::string eightBit = "Subject: Gr\xc3\xbc\xc3\x9f aus K\xc3\xb6ln\r\n\r\nbody\r\n";
    const std::string plain = "Subject: plain\r\n\r\nbody\r\n";
    const struct {
        const char* name;
        bool offers;
        std::string answer;
        bool asked;
        bool unchanged;
    } cases[] = {
        {"offered and accepted", true, "+OK UTF8 enabled\r\n", true, true},
        {"offered and refused", true, "-ERR not now\r\n", true, false},
        {"not offered", false, "", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cycle.m_Queue.clear();
        cycle.m_DownloadedUids.clear();
        FakePop3 pop({{"e1", eightBit}, {"p2", plain}});
        pop.offersUtf8 = c.offers;
        pop.utf8Answer = c.answer;
        account.Port = static_cast<int>(pop.server.Port());
        cycle.DownloadAccount(account);

        EXPECT_EQ(QueuedTexts(), (std::vector<std::string>{c.unchanged ? eightBit : pop.notice, plain}))
            << ::testing::PrintToString(cycle.log);
        const std::vector<std::string>& commands = pop.server.commands;
        EXPECT_EQ(CountCommands(commands, "UTF8"), c.asked ? 1 : 0);
        if (c.asked) { // before the listing
            EXPECT_LT(std::find(commands.begin(), commands.end(), "UTF8"),
                      std::find(commands.begin(), commands.end(), "UIDL"));
        }
        for (const auto& message : QueuedMessages(cycle.m_Queue))
            message->DeleteFile();
    }
}

// The log says what the server said, in the words of its protocol: an IMAP
// refusal is no POP3 password refusal, a POP3 server that asks to wait or
// finds the mailbox in use is not taken for a wrong password, and a mailbox
// of more mails than one pass takes is logged with its own count beside the
// number this pass takes.
TEST_F(RetrievalTest, LogLinesNameTheProtocolTheReasonAndTheRealCount)
{
    const std::string failed = FormatResourceString(TextId::RetrievalFailed);
    // More mails than a listing of one pass holds (the pass, and its slack).
    const int many = 2 + static_cast<int>(MessageIntake::kListingSlack) + 8;
    const struct {
        const char* name;
        bool imap;
        int mails;
        std::function<void(FakePop3&, FakeImap&)> setUp;
        std::string logged; // a whole log line
        std::string greeting = "* OK IMAP4rev1 ready\r\n";
    } cases[] = {
        {"imap greeting not OK", true, 1, [](FakePop3&, FakeImap&) {},
         failed + "Could not reach IMAP host 127.0.0.1 - connection error message: * BYE not now", "* BYE not now\r\n"},
        {"imap login refused", true, 1,
         [](FakePop3&, FakeImap& imap) { imap.refusals["LOGIN"] = "NO [AUTHENTICATIONFAILED] Invalid credentials"; },
         failed + "IMAP host did not accept the login and returned following error: 1kt NO [AUTHENTICATIONFAILED] "
                  "Invalid credentials"},
        {"imap select refused", true, 1,
         [](FakePop3&, FakeImap& imap) { imap.refusals["SELECT"] = "NO Mailbox does not exist"; },
         failed + "IMAP host did not open the INBOX and returned following error: 2kt NO Mailbox does not exist"},
        {"pop3 password refused", false, 1,
         [](FakePop3& pop, FakeImap&) { pop.passAnswer = "-ERR [AUTH] Authentication failed.\r\n"; },
         failed + "POP3 Host did not acknowlege password and returned following error: -ERR [AUTH] Authentication "
                  "failed."},
        {"pop3 login too soon", false, 1,
         [](FakePop3& pop, FakeImap&) { pop.passAnswer = "-ERR [LOGIN-DELAY] wait 15 minutes\r\n"; },
         failed + "POP3 host asks to wait before the next login (LOGIN-DELAY) and returned following error: -ERR "
                  "[LOGIN-DELAY] wait 15 minutes"},
        {"pop3 mailbox in use", false, 1,
         [](FakePop3& pop, FakeImap&) { pop.passAnswer = "-ERR [IN-USE] Mailbox locked\r\n"; },
         failed + "POP3 host reports the mailbox in use by another session (IN-USE) and returned following error: "
                  "-ERR [IN-USE] Mailbox locked"},
        {"pop3 mailbox larger than a pass", false, many, [](FakePop3&, FakeImap&) {},
         std::to_string(many) +
             " emails found on the server, 0 already downloaded; this pass fetches up to 2 of them."},
        {"imap mailbox larger than a pass", true, many, [](FakePop3&, FakeImap&) {},
         std::to_string(many) +
             " emails found on the server, 0 already downloaded; this pass fetches up to 2 of them."},
        {"imap mailbox larger than a pass, without SEARCH", true, many,
         [](FakePop3&, FakeImap& imap) { imap.refuseSearch = true; },
         std::to_string(many) +
             " emails found on the server, 0 already downloaded; this pass fetches up to 2 of them."},
        {"pop3 more new mails than a pass", false, 5, [](FakePop3&, FakeImap&) {},
         "5 emails found on the server, 0 already downloaded; this pass fetches up to 2 of them."},
    };
    cycle.maxnrinonepass = 2;
    cycle.m_bTraceTraffic = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cycle.log.clear();
        cycle.m_Queue.clear();
        cycle.m_DownloadedUids.clear();
        FakePop3 pop(Mails(c.mails));
        FakeImap imap(Mails(c.mails), c.greeting);
        c.setUp(pop, imap);
        account.IMAP_not_POP = c.imap;
        account.Port = static_cast<int>(c.imap ? imap.server.Port() : pop.server.Port());
        cycle.DownloadAccount(account);
        EXPECT_NE(std::find(cycle.log.begin(), cycle.log.end(), c.logged), cycle.log.end())
            << ::testing::PrintToString(cycle.log);
        for (const auto& message : QueuedMessages(cycle.m_Queue))
            message->DeleteFile();
    }
}

// The windows follow the link: a server whose answers to the login and
// listing commands take longer gets more commands in flight, by the loopback
// window for every 16 ms of round trip, up to four times as many (or all the
// mails, when they are fewer); the IMAP listing and deletions name all the
// mails at once whatever the link. Each mail still arrives once and is deleted.
TEST_F(RetrievalTest, WindowsFollowTheRoundTrip)
{
    const struct {
        bool imap;
        platform::Millis roundTrip;
        std::size_t retrievals, deletions, listing;
    } cases[] = {
        {false, 0, 32, 64, 0},   {false, 20, 64, 128, 0},  {false, 500, 128, 140, 0},
        {true, 0, 16, 140, 140}, {true, 40, 48, 140, 140}, {true, 500, 64, 140, 140},
    };
    const std::vector<FakeMail> mails = Mails(140);
    cycle.maxnrinonepass = static_cast<int>(mails.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.imap ? "IMAP " : "POP3 ") << c.roundTrip << " ms");
        cycle.m_Queue.clear();
        cycle.m_DownloadedUids.clear();
        FakePop3 pop(mails);
        FakeImap imap(mails);
        pop.roundTrip = imap.roundTrip = c.roundTrip;
        ScriptedMailServer& server = c.imap ? imap.server : pop.server;
        account.IMAP_not_POP = c.imap;
        account.Port = static_cast<int>(server.Port());
        // The most mails named by the commands of each kind that arrived together.
        std::map<std::string, std::size_t> most;
        std::size_t seen = 0;
        server.afterBatch = [&, held = server.afterBatch] {
            std::map<std::string, std::size_t> batch;
            for (; seen < server.commands.size(); ++seen) {
                const std::string& command = server.commands[seen];
                for (const char* kind : {"RETR", "DELE", "BODY.PEEK", "STORE", "RFC822.SIZE"})
                    if (command.find(kind) != std::string::npos)
                        batch[kind] += c.imap ? MailsNamed(command) : 1;
            }
            for (const auto& [kind, count] : batch)
                most[kind] = std::max(most[kind], count);
            if (held)
                held();
        };
        cycle.DownloadAccount(account);

        EXPECT_EQ(most[c.imap ? "BODY.PEEK" : "RETR"], c.retrievals);
        EXPECT_EQ(most[c.imap ? "STORE" : "DELE"], c.deletions);
        EXPECT_EQ(most["RFC822.SIZE"], c.listing);
        EXPECT_EQ(cycle.m_Queue.size(), mails.size());
        EXPECT_TRUE(c.imap ? imap.mails.empty() : pop.mails.empty());
    }
}

// A failure in the middle of a window of pipelined retrievals (the
// connection cut half way through message 3 of 6, or its retrieval refused):
// what was complete before it stays queued, nothing is deleted, no file is
// left behind, and the next connection fetches the rest: every mail once.
TEST_F(RetrievalTest, FailureInsideAPipelinedWindowLosesNothingAndDuplicatesNothing)
{
    const struct {
        const char* name;
        bool imap;
        bool cut;
        bool late;
        std::size_t kept; // messages queued by the first connection
    } cases[] = {
        // A cut connection ends the retrieval; a refused mail is passed over
        // and the others are fetched and deleted. A POP3 mail is confirmed
        // at its end (1 and 2 stay queued however the connection ends), and
        // a cut is a doubt: the next connection follows at once, passes over
        // the mail being read and fetches and deletes the others.
        {"pop3 cut", false, true, false, 5},
        {"pop3 refused", false, false, false, 5},
        {"imap cut", true, true, false, 2},
        {"imap refused", true, false, false, 5},
        {"imap refused, late", true, false, true, 5},
        {"imap cut, late", true, true, true, 0}, // 1 and 2 were never confirmed
    };
    const std::vector<FakeMail> mails = Mails(6);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cycle.m_Queue.clear();
        cycle.m_DownloadedUids.clear();
        cycle.log.clear();
        FakePop3 pop(mails);
        FakeImap imap(mails);
        (c.cut ? pop.cutIn : pop.refuseIn) = 3;
        (c.cut ? imap.cutIn : imap.refuseIn) = 3;
        imap.lateCompletions = c.late;
        account.IMAP_not_POP = c.imap;
        account.Port = static_cast<int>(c.imap ? imap.server.Port() : pop.server.Port());
        account.Leave_Mail_on_Host = 0;
        const auto messageFiles = [&] {
            return std::count_if(std::filesystem::directory_iterator(m_Dir.Path()), {},
                                 [](const auto& file) { return file.path().extension() == ".msg"; });
        };

        cycle.DownloadAccount(account);
        EXPECT_TRUE(cycle.Logged("Mail retrieval failed, reason: ")) << ::testing::PrintToString(cycle.log);
        EXPECT_EQ(cycle.m_Queue.size(), c.kept) << ::testing::PrintToString(cycle.log);
        EXPECT_EQ(messageFiles(), static_cast<long>(cycle.m_Queue.size()));
        const bool deletedNothing = c.cut && c.imap;
        EXPECT_EQ((c.imap ? imap.mails : pop.mails).size(), deletedNothing ? 6u : 1u);
        const std::vector<std::string>& commands = c.imap ? imap.server.commands : pop.server.commands;
        EXPECT_GT((c.imap ? imap.server : pop.server).mostAtOnce, 1u);
        std::size_t deletions = 0;
        for (const std::string& command : commands)
            if (command.starts_with("DELE") || command.find(" STORE ") != std::string::npos)
                deletions += c.imap ? MailsNamed(command) : 1;
        EXPECT_EQ(deletions, deletedNothing ? 0u : 5u);

        pop.cutIn = pop.refuseIn = 0;
        imap.cutIn = imap.refuseIn = 0;
        cycle.DownloadAccount(account);
        std::vector<std::string> expected;
        for (const FakeMail& mail : mails)
            expected.push_back(mail.text);
        std::vector<std::string> queued = QueuedTexts();
        std::sort(queued.begin(), queued.end());
        EXPECT_EQ(queued, expected) << ::testing::PrintToString(cycle.log);
        EXPECT_EQ(messageFiles(), 6);
        EXPECT_TRUE((c.imap ? imap.mails : pop.mails).empty());
        for (const auto& message : QueuedMessages(cycle.m_Queue))
            message->DeleteFile();
    }
}

// A message file whose write-out on the background worker fails fails the
// flush of the files kept since the last save: at the checkpoint before the
// deletions, or after a connection that broke off mid-pass (only that flush
// can report the failure then). Nothing is deleted on the server, the failure
// names the file (the files before it in the list are flushed all the same
// and are not named), the kept mails are not recorded as fetched, and the next
// connection fetches them again rather than deleting them unflushed (POP3 and
// IMAP).
TEST_F(RetrievalTest, FailedFlushOfKeptFilesDeletesNothingAndForgetsTheirRecords)
{
    struct Case {
        const char* name;
        int mails;
        int cutIn;        // the mail half way through which the connection breaks, 0: none
        std::size_t kept; // queued by the failed connection
        int failing;      // the write-out that fails: 1 for the first
    };
    const Case cases[] = {
        {"checkpoint before the deletions", 3, 0, 3, 1},
        {"connection broken mid-pass", 4, 3, 2, 1},
        {"a later file fails, those before it are flushed", 3, 0, 3, 2},
    };
    for (const Case& c : cases)
        for (const bool imapAccount : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (imapAccount ? ", imap" : ", pop3"));
            cycle.m_Queue.clear();
            cycle.m_DownloadedUids.clear();
            cycle.log.clear();
            FakePop3 pop(Mails(c.mails));
            FakeImap imap(Mails(c.mails));
            // One command at a time, each answer confirms the mail before it:
            // those before the break are kept.
            pop.capa = "+OK\r\nUIDL\r\n.\r\n";
            pop.cutIn = c.cutIn;
            imap.cutIn = static_cast<std::size_t>(c.cutIn);
            account.IMAP_not_POP = imapAccount;
            account.Port = static_cast<int>(imapAccount ? imap.server.Port() : pop.server.Port());
            account.Leave_Mail_on_Host = 0;
            std::string failedFile;
            int writeOuts = 0;
            cycle.m_StartWriteOut = [&](const std::string& name, int) {
                if (++writeOuts != c.failing)
                    return platform::StartWriteOut(name).error;
                failedFile = std::filesystem::path(name).filename().string();
                return EIO;
            };
            cycle.DownloadAccount(account);

            // A POP3 connection closed is a doubt: the account is connected
            // again at once, which fetches the mails not recorded again,
            // passes over the one being read and deletes the others.
            const std::size_t again = !imapAccount && c.cutIn != 0 ? static_cast<std::size_t>(c.mails - 1) : 0;
            ASSERT_EQ(cycle.m_Queue.size(), c.kept + again) << ::testing::PrintToString(cycle.log);
            const std::vector<std::string>& commands = imapAccount ? imap.server.commands : pop.server.commands;
            EXPECT_EQ(CountCommands(commands, "DELE") + CountCommands(commands, "STORE") +
                          CountCommands(commands, "EXPUNGE"),
                      static_cast<int>(again));
            EXPECT_TRUE(cycle.Logged("Mail retrieval failed, reason: ")) << ::testing::PrintToString(cycle.log);
            EXPECT_TRUE(cycle.Logged("Messagefile " + failedFile + " could not be written to disk"))
                << ::testing::PrintToString(cycle.log);
            EXPECT_EQ((imapAccount ? imap.mails : pop.mails).size(), static_cast<std::size_t>(c.mails) - again);
            EXPECT_EQ(cycle.m_DownloadedUids.size(), again);

            pop.cutIn = 0;
            imap.cutIn = 0;
            cycle.DownloadAccount(account);
            EXPECT_EQ(cycle.m_Queue.size(), c.kept + static_cast<std::size_t>(c.mails))
                << ::testing::PrintToString(cycle.log);
            EXPECT_TRUE((imapAccount ? imap.mails : pop.mails).empty());
            for (std::size_t i = 0; i < cycle.m_Queue.size(); ++i)
                cycle.m_Queue.Load(i)->DeleteFile();
        }
}

// Retrievals are asked for only as far as the pass goes: with a limit of 3
// and message 2 failing (its retrieval refused), message 4 takes its place,
// and 5 and 6 are never asked for.
TEST_F(RetrievalTest, PipelinedRetrievalAsksOnlyForWhatThePassFetches)
{
    FakePop3 pop(Mails(6));
    pop.refuseIn = 2;
    cycle.maxnrinonepass = 3;
    account.Port = static_cast<int>(pop.server.Port());
    account.Leave_Mail_on_Host = 1;
    cycle.DownloadAccount(account);
    EXPECT_EQ(cycle.m_Queue.size(), 3u) << ::testing::PrintToString(cycle.log);
    EXPECT_EQ(CountCommands(pop.server.commands, "RETR"), 4);
    EXPECT_EQ(CountCommands(pop.server.commands, "RETR 5"), 0);
    EXPECT_GT(pop.server.mostAtOnce, 1u);
    EXPECT_EQ(QueuedTexts()[1], Mails(6)[2].text);
}

TEST(TlsProbeOrderTest, StoredVariantFirstThenTheOthersInOrder)
{
    EXPECT_EQ(MailboxConnection::TlsProbeOrder(2), (std::vector<int>{2, 0, 1, 3, 4, 5}));
    EXPECT_EQ(MailboxConnection::TlsProbeOrder(0), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(MailboxConnection::TlsProbeOrder(9), (std::vector<int>{9, 0, 1, 2, 3, 4, 5}));
}

TEST_F(RetrievalTest, TlsFailingEveryVariantTriesSixTimesAndLogsOnce)
{
    ScriptedMailServer notTls("not a TLS server\r\n", [](const std::string&) {});
    account.Port = static_cast<int>(notTls.Port());
    account.SSL = true;
    account.SSL_connect_flags_default = 2;
    cycle.DownloadAccount(account);
    EXPECT_EQ(notTls.connections, 6);
    EXPECT_EQ(std::count_if(cycle.log.begin(), cycle.log.end(),
                            [](const std::string& l) { return l.find("was denied!") != std::string::npos; }),
              1);
    EXPECT_EQ(account.SSL_connect_flags_default, 2);
    EXPECT_TRUE(cycle.m_MailboxConnections.tlsVariantsToStore.empty());
    ASSERT_EQ(cycle.warnings.size(), 1u);
    // The line keeps its text and says why: the handshake failed.
    EXPECT_TRUE(cycle.warnings[0].starts_with("Connection to POP3/IMAP host 127.0.0.1 on port " +
                                              std::to_string(notTls.Port()) + " was denied! Secure connection"))
        << cycle.warnings[0];
}

// A failed connection is logged in the words of what failed: a refusal as
// denied, a server that does not answer in time as a time-out.
TEST_F(RetrievalTest, FailedConnectionLogsWhatFailed)
{
    ClosedPort closed;
    RawListener silent;  // takes the connection, never greets
    RawListener full(0); // its queue full: the handshake stays unanswered
    RawConnection queued = RawConnection::ConnectTo(full.Port());
    const std::string timedOut = FormatResourceString(TextId::RetrievalFailed);
    struct Case {
        const char* name;
        unsigned port;
        bool tls;
        std::string expected; // the whole log line; "" for the denial of this port
    };
    const Case cases[] = {
        {"refused", closed.Port(), false, ""},
        {"silent", silent.Port(), false, timedOut + FormatResourceString(TextId::TimeoutMessage)},
        {"silent TLS", silent.Port(), true, timedOut + FormatResourceString(TextId::TimeoutConnect)},
        {"unanswered", full.Port(), false, timedOut + FormatResourceString(TextId::TimeoutConnect)},
    };
    cycle.Enable_Eventlog = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cycle.log.clear();
        cycle.warnings.clear();
        account.Port = static_cast<int>(c.port);
        account.SSL = c.tls;
        cycle.DownloadAccount(account);
        const std::string expected =
            c.expected.empty() ? FormatResourceString(TextId::MailboxConnectionDenied, "127.0.0.1", account.Port)
                               : c.expected;
        ASSERT_FALSE(cycle.log.empty());
        EXPECT_EQ(cycle.log.back(), expected);
        EXPECT_EQ(cycle.warnings, std::vector<std::string>{expected});
    }

    // Without warning events in the settings the failure is only logged.
    cycle.Enable_Eventlog = false;
    cycle.log.clear();
    cycle.warnings.clear();
    account.Port = static_cast<int>(closed.Port());
    account.SSL = false;
    cycle.DownloadAccount(account);
    EXPECT_FALSE(cycle.log.empty());
    EXPECT_TRUE(cycle.warnings.empty());
}

TEST_F(RetrievalTest, FailedConnectionFromTheAutomaticAddressProbesOncePerCycle)
{
    ClosedPort closed;
    RawListener web;
    cycle.SourceProbeHost = "127.0.0.1";
    cycle.m_MailboxConnections.sourceProbePort = static_cast<int>(web.Port());
    cycle.SetLocalAddressSource([] { return std::vector<std::string>{"127.0.0.1", "127.0.0.2"}; });
    cycle.External_source_IP = "Automatic";
    cycle.AutoExternalAddress = "127.0.0.1";
    account.Port = static_cast<int>(closed.Port());
    cycle.DownloadAccount(account);
    EXPECT_TRUE(cycle.Logged("Connection to POP3/IMAP host 127.0.0.1 on port " + std::to_string(closed.Port()) +
                             " was denied!"));
    EXPECT_TRUE(cycle.Logged("Warning: Usage of local IP 127.0.0.1 not possible. Using 127.0.0.2 instead."));
    EXPECT_EQ(cycle.AutoExternalAddress, "127.0.0.2");
    EXPECT_TRUE(cycle.m_MailboxConnections.autoAddressProbed);

    cycle.log.clear();
    cycle.DownloadAccount(account);
    EXPECT_FALSE(cycle.Logged("Warning: Usage of local IP"));
}

// Without a probe host (the default) nothing outside is contacted: no search,
// and "Automatic" (in any case) leaves the source address to the system.
TEST_F(RetrievalTest, AutomaticSourceAddressWithoutAProbeHostContactsNoOneElse)
{
    ClosedPort closed;
    cycle.SetLocalAddressSource([] { return std::vector<std::string>{"127.0.0.1", "127.0.0.2"}; });
    cycle.External_source_IP = "automatic";
    cycle.AutoExternalAddress = "127.0.0.1";
    account.Port = static_cast<int>(closed.Port());
    cycle.DownloadAccount(account);
    EXPECT_TRUE(cycle.Logged("was denied!"));
    EXPECT_FALSE(cycle.Logged("Warning: Usage of local IP"));
    EXPECT_EQ(cycle.AutoExternalAddress, "127.0.0.1");
    EXPECT_TRUE(cycle.m_MailboxConnections.autoAddressProbed);
}

// The pair's text and the From text are compared whatever their letter case;
// the first pair that fits rebuilds the From header, and a From that none
// fits stays as it was.
TEST_F(RetrievalTest, SenderReplacementIgnoresLetterCase)
{
    cycle.FromReplacements = {{"News@Shop.example", "Shop News"}, {"SHOP.example", "The Shop"}};
    for (const auto& [from, expected] : std::vector<std::pair<std::string, std::string>>{
             {"From: Sales <Sales@Shop.example>", "The Shop (SHOP.example) <sales@shop.example>"},
             {"From: Sales@Shop.example", "The Shop (SHOP.example) <sales@shop.example>"},
             {"From: news@shop.EXAMPLE", "Shop News (News@Shop.example) <news@shop.example>"},
             {"From: Other <someone@else.example>", "Other <someone@else.example>"},
         }) {
        cMessage message;
        Feed(message, from + "\r\nSubject: s\r\n\r\nbody\r\n");
        cycle.ReplaceSender(message);
        EXPECT_TRUE(ReadTextFile(message.FilePath()).starts_with("From: " + expected + "\r\nSubject: s\r\n"));
        message.DeleteFile();
    }
}

} // namespace

// Mail servers that break their protocol the way real ones do (old POP3
// daemons, migrations, proxies), one case per row: what the mailbox holds and
// how the server sends it, against what is delivered, what is deleted on the
// server and what the log says. The account deletes mail once it is fetched,
// so a mail taken for complete by mistake would be lost from the server.

#include "ZelmorSrv/cycle/MailboxDialogue.h"
#include "common/ktLineFraming.h"
#include "message/cMessage.h"
#include "tests/ZelmorSrv/cycle/HeapMeter.h"
#include "tests/ZelmorSrv/cycle/RetrievalTestFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <set>

namespace {

const std::string kMail1 = "Subject: one\r\n\r\nbody one\r\n";
const std::string kMail2 = "Subject: two\r\n\r\nfirst part\r\n.\r\n" + std::string(400, 'x') + "\r\nsecond part\r\n";
const std::string kMail3 = "Subject: three\r\n\r\nsigned off.\r\n";

std::vector<FakeMail> Mailbox()
{
    return {{"u1", kMail1}, {"u2", kMail2}, {"u3", kMail3}};
}

// The text without its last CR LF.
std::string Unended(const std::string& text)
{
    return text.substr(0, text.size() - 2);
}

// The log text of the second mail once it is stuck, when it has `number` on
// the server (1 once the first was deleted).
std::string Stuck(int number)
{
    return "Mail " + std::to_string(number) + " (" + std::to_string(kMail2.size()) +
           " bytes) failed in 3 mail cycles in a row";
}

constexpr const char* kNoPipelining = "+OK\r\nUIDL\r\n.\r\n";

// Honest mails whose last lines end with a dot and then look like an answer
// of the server, or whose text is far from the size the server lists.
const std::string kAgreed = "Subject: two\r\n\r\nRegards.\r\n+OK agreed\r\n";
const std::string kRefusal = "Subject: two\r\n\r\nThanks.\r\n-ERR not really\r\n";
const std::string kKeepalive = "Subject: two\r\n\r\nBye.\r\nX-Keepalive: NOOP\r\n";
const std::string kBig = "Subject: big\r\n\r\n" + [] {
    std::string body;
    for (int i = 0; i < 2000; ++i)
        body += std::string(98, static_cast<char>('a' + i % 26)) + "\r\n";
    return body + "Regards.\r\n";
}();
// A line of 5 MB, more than the socket keeps of a line.
const std::string kLongLine(5 * 1024 * 1024, 'x');
// The second mail with a long line in its body: `lines` of them, or one at
// the very end with no line end, so that the literal ends inside it.
std::string LongLined(int lines, bool ended = true)
{
    std::string text = "Subject: two\r\n\r\n";
    for (int i = 0; i < lines; ++i)
        text += kLongLine + "\r\nbetween\r\n";
    return ended ? text : text + kLongLine;
}
const std::string kLongLineLogged = "Mail retrieval failed, reason: Line from host too long (";

// Each server gets the second mail from `text`.
std::function<void(FakePop3&, FakeImap&)> SecondMail(const std::string& text)
{
    return [text](FakePop3& pop, FakeImap& imap) {
        pop.mails[1].text = text;
        imap.mails[1].text = text;
    };
}

struct Case {
    const char* name;
    bool imap;
    std::function<void(FakePop3&, FakeImap&)> breakServer;
    int cycles;                         // connections, one per mail cycle
    std::vector<std::string> delivered; // texts queued, in order
    std::set<std::string> leftOnServer; // UIDs
    std::string logged;                 // a log line holds this
    std::string keptAside;              // the one file in "badmail": the text as received ("" none)
};

const std::vector<Case>& Cases()
{
    static const std::vector<Case> cases = {
        // 1. Not ended by CR LF before the final dot: the next reply and mail
        // must not be taken for it. Pipelined, they came in its place, and
        // the answer behind the end line of mail 3 does not name mail 2: it
        // fails alone, the connection ends without QUIT, and the next one
        // fetches mail 3.
        {"pop3 mail not ended by CR LF, pipelined",
         false,
         [](FakePop3& pop, FakeImap&) {
             pop.wire[2] = Unended(DotStuffed(kMail2)) + ".\r\n";
             pop.listedSize[2] = kMail2.size() - 2;
         },
         1,
         {kMail1, kMail3},
         {"u2"},
         "Text stood where the server's answer belongs, after mail 2",
         Unended(kMail2) + ".\r\n+OK 2 u2\r\n+OK\r\n" + kMail3}, // up to the end line of mail 3
        {"pop3 mail not ended by CR LF, one command at a time",
         false,
         [](FakePop3& pop, FakeImap&) {
             pop.capa = kNoPipelining;
             pop.wire[2] = Unended(DotStuffed(kMail2)) + ".\r\n";
             pop.listedSize[2] = kMail2.size() - 2;
         },
         1,
         {kMail1, kMail3},
         {"u2"},
         "Mail 2 did not end within the time-out",
         Unended(kMail2) + ".\r\n"}, // up to the time-out
        // 2. Silent truncation: a single-dot line the server did not stuff
        // (the rest of the mail stands where the next answer belongs), less
        // text than listed, a literal shorter than its mail.
        {"pop3 single dot not stuffed, pipelined",
         false,
         [](FakePop3& pop, FakeImap&) { pop.wire[2] = kMail2 + ".\r\n"; },
         1,
         {kMail1, kMail3},
         {"u2"},
         "Text stood where the server's answer belongs, after mail 2",
         "Subject: two\r\n\r\nfirst part\r\n"},
        {"pop3 single dot not stuffed, one command at a time",
         false,
         [](FakePop3& pop, FakeImap&) {
             pop.capa = kNoPipelining;
             pop.wire[2] = kMail2 + ".\r\n";
         },
         1,
         {kMail1, kMail3},
         {"u2"},
         "Text stood where the server's answer belongs, after mail 2",
         "Subject: two\r\n\r\nfirst part\r\n"},
        {"pop3 less text than listed",
         false,
         [](FakePop3& pop, FakeImap&) { pop.wire[2] = "Subject: two\r\n\r\nfirst part\r\n.\r\n"; },
         1,
         {kMail1, kMail3},
         {"u2"},
         "Mail 2 fell short of its listed size (",
         "Subject: two\r\n\r\nfirst part\r\n"},
        // More lines than the log keeps: the newest four, newest first.
        {"pop3 less text than listed, after more lines than the log keeps",
         false,
         [](FakePop3& pop, FakeImap&) { pop.wire[2] = "Subject: two\r\n\r\nline 1\r\nline 2\r\nline 3\r\n.\r\n"; },
         1,
         {kMail1, kMail3},
         {"u2"},
         "last lines: 'line 3/line 3/line 2/line 1/']",
         "Subject: two\r\n\r\nline 1\r\nline 2\r\nline 3\r\n"},
        // No text at all, listed so small that the size rule lets it pass:
        // nothing to queue, so nothing to delete.
        {"pop3 mail sent without any text",
         false,
         [](FakePop3& pop, FakeImap&) {
             pop.wire[2] = ".\r\n";
             pop.listedSize[2] = 40;
         },
         1,
         {kMail1, kMail3},
         {"u2"},
         "Mail 2 came without any text",
         ""},
        {"imap literal shorter than its mail",
         true,
         [](FakePop3&, FakeImap& imap) { imap.literalSize[2] = 30; },
         1,
         {kMail1, kMail3},
         {"u2"},
         "Mail 2 was followed by stray text",
         "Subject: two\r\n\r\nfirst part\r\n.\r\n"},
        // 4. A mail that fails every time is passed over in the connection
        // when the protocol allows it, else it is stuck after three cycles.
        {"pop3 RETR refused every time",
         false,
         [](FakePop3& pop, FakeImap&) { pop.refuseUids = {"u2"}; },
         3,
         {kMail1, kMail3},
         {"u2"},
         Stuck(1),
         ""},
        {"imap FETCH refused every time",
         true,
         [](FakePop3&, FakeImap& imap) { imap.refuseUids = {"u2"}; },
         3,
         {kMail1, kMail3},
         {"u2"},
         Stuck(1),
         ""},
        // 5. The log says what happened: a connection closed inside a mail is
        // no time-out, and no fault of that mail. The mail before it was
        // confirmed and stays queued; the next connection passes over the
        // mail being read, so the others arrive and are deleted.
        {"pop3 connection closed inside a mail",
         false,
         [](FakePop3& pop, FakeImap&) { pop.cutIn = 2; },
         1,
         {kMail1, kMail3},
         {"u2"},
         "Mail retrieval failed, reason: Connection was unexpectedly closed!",
         ""},
        {"pop3 connection closed inside the mail every time",
         false,
         [](FakePop3& pop, FakeImap&) { pop.cutIn = 1; },
         4,
         {kMail2, kMail3},
         {"u1"},
         "Mail retrieval failed, reason: Connection was unexpectedly closed!",
         ""},
        // 1. Not ended by CR LF before the final dot, the last mail: no
        // answer is due, so it does not end within the time-out.
        {"pop3 last mail not ended by CR LF, pipelined",
         false,
         [](FakePop3& pop, FakeImap&) {
             pop.wire[3] = Unended(DotStuffed(kMail3)) + ".\r\n";
             pop.listedSize[3] = kMail3.size() - 2;
         },
         1,
         {kMail1, kMail2},
         {"u3"},
         "Mail 3 did not end within the time-out",
         Unended(kMail3) + ".\r\n+OK 3 u3\r\n"}, // up to the time-out
        // 6. What a mail says never frames the dialogue: a last line that
        // ends with a dot, followed by one that looks like an answer.
        {"pop3 mail text ends in a dot and an OK, pipelined",
         false,
         [](FakePop3& pop, FakeImap&) { pop.mails[1].text = kAgreed; },
         1,
         {kMail1, kAgreed, kMail3},
         {},
         "3 emails found on the server",
         ""},
        {"pop3 mail text ends in a dot and an OK, one command at a time",
         false,
         [](FakePop3& pop, FakeImap&) {
             pop.capa = kNoPipelining;
             pop.mails[1].text = kAgreed;
         },
         1,
         {kMail1, kAgreed, kMail3},
         {},
         "3 emails found on the server",
         ""},
        {"pop3 mail text ends in a dot and an ERR, pipelined",
         false,
         [](FakePop3& pop, FakeImap&) { pop.mails[1].text = kRefusal; },
         1,
         {kMail1, kRefusal, kMail3},
         {},
         "3 emails found on the server",
         ""},
        {"pop3 mail text ends in a dot and a keep-alive, one command at a time",
         false,
         [](FakePop3& pop, FakeImap&) {
             pop.capa = kNoPipelining;
             pop.mails[1].text = kKeepalive;
         },
         1,
         {kMail1, kKeepalive, kMail3},
         {},
         "3 emails found on the server",
         ""},
        // Estimated sizes: a properly ended mail is no fault for its size.
        {"pop3 size listed 10 % high",
         false,
         [](FakePop3& pop, FakeImap&) {
             pop.mails[1].text = kBig;
             pop.listedSize[2] = kBig.size() * 11 / 10;
         },
         1,
         {kMail1, kBig, kMail3},
         {},
         "3 emails found on the server",
         ""},
        {"pop3 size listed 10 % low",
         false,
         [](FakePop3& pop, FakeImap&) {
             pop.mails[1].text = kBig;
             pop.listedSize[2] = kBig.size() * 9 / 10;
         },
         1,
         {kMail1, kBig, kMail3},
         {},
         "3 emails found on the server",
         ""},
        // A mail that ends properly far short of its listed size is delivered
        // (sizes may be estimates), with a warning naming both sizes.
        {"pop3 mail ended at 60 % of its listed size",
         false,
         [](FakePop3& pop, FakeImap&) {
             pop.mails[1].text = kBig;
             pop.listedSize[2] = kBig.size() * 10 / 6;
         },
         1,
         {kMail1, kBig, kMail3},
         {},
         "WARNING: Mail 2 came with " + std::to_string(kBig.size()) + " bytes, more than a tenth short of the " +
             std::to_string(kBig.size() * 10 / 6) + " bytes its server listed.",
         ""},
        {"pop3 size listed 10 % low, one command at a time",
         false,
         [](FakePop3& pop, FakeImap&) {
             pop.capa = kNoPipelining;
             pop.mails[1].text = kBig;
             pop.listedSize[2] = kBig.size() * 9 / 10;
         },
         1,
         {kMail1, kBig, kMail3},
         {},
         "3 emails found on the server",
         ""},
        // 6. A line longer than the socket keeps is dropped as it arrives:
        // that mail fails, the dialogue stays in step (an IMAP literal is
        // counted through it) and the next mails follow in the same
        // connection.
        {"pop3 mail with a line too long",
         false,
         SecondMail(LongLined(1)),
         1,
         {kMail1, kMail3},
         {"u2"},
         kLongLineLogged,
         ""},
        {"pop3 mail with two lines too long",
         false,
         SecondMail(LongLined(2)),
         1,
         {kMail1, kMail3},
         {"u2"},
         kLongLineLogged,
         ""},
        {"pop3 mail with a line too long, one command at a time",
         false,
         [](FakePop3& pop, FakeImap& imap) {
             SecondMail(LongLined(1))(pop, imap);
             pop.capa = kNoPipelining;
         },
         1,
         {kMail1, kMail3},
         {"u2"},
         kLongLineLogged,
         ""},
        {"imap mail with a line too long",
         true,
         SecondMail(LongLined(1)),
         1,
         {kMail1, kMail3},
         {"u2"},
         kLongLineLogged,
         ""},
        {"imap mail with two lines too long",
         true,
         SecondMail(LongLined(2)),
         1,
         {kMail1, kMail3},
         {"u2"},
         kLongLineLogged,
         ""},
        {"imap literal ending inside a line too long",
         true,
         SecondMail(LongLined(0, false)),
         1,
         {kMail1, kMail3},
         {"u2"},
         kLongLineLogged,
         ""},
        // Honest servers must still work: sizes slightly off, a last line
        // that ends with a dot.
        {"pop3 sizes slightly off",
         false,
         [](FakePop3& pop, FakeImap&) {
             pop.listedSize[1] = kMail1.size() + 6;
             pop.listedSize[3] = kMail3.size() - 5;
         },
         1,
         {kMail1, kMail2, kMail3},
         {},
         "3 emails found on the server",
         ""},
    };
    return cases;
}

class BrokenMailServerTest : public RetrievalTest {
protected:
    // The text of every file in "badmail".
    std::vector<std::string> KeptAside() const
    {
        std::vector<std::string> texts;
        if (std::filesystem::exists(m_Dir.Path() / "badmail"))
            for (const auto& file : std::filesystem::directory_iterator(m_Dir.Path() / "badmail"))
                texts.push_back(ReadTextFile(file.path().string()));
        return texts;
    }
};

TEST_F(BrokenMailServerTest, EachCase)
{
    // Traced, every line is read alone; untraced, the lines go in runs.
    for (const bool traced : {true, false})
        for (const Case& c : Cases()) {
            SCOPED_TRACE(std::string(c.name) + (traced ? ", traced" : ""));
            cycle.m_bTraceTraffic = traced;
            cycle.m_Queue.clear();
            cycle.m_DownloadedUids.clear();
            cycle.m_MailFailures = MailFailures();
            cycle.log.clear();
            std::filesystem::remove_all(m_Dir.Path() / "badmail");
            FakePop3 pop(Mailbox());
            FakeImap imap(Mailbox());
            c.breakServer(pop, imap);
            account.IMAP_not_POP = c.imap;
            account.Port = static_cast<int>(c.imap ? imap.server.Port() : pop.server.Port());
            account.Leave_Mail_on_Host = 0;
            for (int i = 0; i < c.cycles; ++i)
                cycle.DownloadAccount(account);

            EXPECT_EQ(QueuedTexts(), c.delivered) << ::testing::PrintToString(cycle.log);
            std::set<std::string> left;
            for (const FakeMail& mail : c.imap ? imap.mails : pop.mails)
                left.insert(mail.uid);
            EXPECT_EQ(left, c.leftOnServer);
            EXPECT_TRUE(cycle.Logged(c.logged)) << ::testing::PrintToString(cycle.log);
            EXPECT_EQ(KeptAside(),
                      c.keptAside.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.keptAside});
            EXPECT_EQ(cycle.Logged("The text of the mail as received was kept as "), !c.keptAside.empty());
            for (const auto& message : QueuedMessages(cycle.m_Queue))
                message->DeleteFile();
        }
}

// A server that lists one UID for two mails, the first failing for the third
// time: both are asked for alone, after the others. Each answer is its own,
// not that of another mail, so each kept text is the mail deleted under its
// number and nothing is lost.
TEST_F(BrokenMailServerTest, UidListedTwiceBecomingStuckMidBurstKeepsAnswersInStep)
{
    const std::string kMail4 = "Subject: four\r\n\r\nbody four\r\n";
    FakePop3 pop({{"u1", kMail1}, {"u2", kMail2}, {"u2", kMail3}, {"u4", kMail4}});
    pop.refuseIn = 2;
    const std::string sharedKey = "127.0.0.1!alice! u2\r\n";
    for (int failure = 1; failure < MailFailures::kStuckAfter; ++failure)
        cycle.m_MailFailures.Failed(sharedKey, m_Now);
    account.Port = static_cast<int>(pop.server.Port());
    account.Leave_Mail_on_Host = 0;
    cycle.DownloadAccount(account);

    EXPECT_EQ(QueuedTexts(), (std::vector<std::string>{kMail1, kMail4, kMail3})) << ::testing::PrintToString(cycle.log);
    ASSERT_EQ(pop.mails.size(), 1u);
    EXPECT_EQ(pop.mails[0].text, kMail2);
    for (const auto& message : QueuedMessages(cycle.m_Queue))
        message->DeleteFile();
}

// A mail that fails in three cycles in a row is reported once, as a warning
// event and to the postmaster, and left alone for a day after its last
// failure. Then it is asked for once: failing again, it waits another day
// without a second report; sent well, it is delivered.
TEST_F(BrokenMailServerTest, StuckMailIsReportedOnceAndAskedForAgainAfterADay)
{
    FakePop3 pop({{"u2", kMail2}, {"u3", kMail3}}); // u2 stays number 1
    pop.refuseUids = {"u2"};
    account.Port = static_cast<int>(pop.server.Port());
    account.Leave_Mail_on_Host = 0;
    cycle.Enable_Eventlog = true;
    cycle.Postmaster = "postmaster@corp.example";
    const auto asked = [&] { return std::count(pop.server.commands.begin(), pop.server.commands.end(), "RETR 1"); };
    const auto cycles = [&](int count) {
        for (int i = 0; i < count; ++i)
            cycle.DownloadAccount(account);
    };
    const std::string stuck = Stuck(1);

    cycles(MailFailures::kStuckAfter + 1);
    // Its third failure made it stuck: the fourth cycle did not ask for it.
    EXPECT_EQ(asked(), MailFailures::kStuckAfter);
    EXPECT_EQ(QueuedTexts(), (std::vector<std::string>{kMail3}));
    const std::vector<std::string> notices = QueuedNotices();
    ASSERT_EQ(notices.size(), 1u) << ::testing::PrintToString(cycle.log);
    const std::string& notice = notices[0];
    EXPECT_TRUE(notice.starts_with("To: postmaster@corp.example\r\n")) << notice;
    EXPECT_NE(notice.find("\r\nSubject: WARNING: Zelmor could not fetch an email and left it on the server [Server: "),
              std::string::npos)
        << notice;
    EXPECT_NE(notice.find("The email 1 (" + std::to_string(kMail2.size()) +
                          " bytes) in the mailbox of Alice could not be fetched in 3 mail cycles in a row. The last "
                          "failure was: POP3 Host did not accept RETRieve command and returned following error: "
                          "-ERR cannot read it now - Zelmor leaves it on the server"),
              std::string::npos)
        << notice;
    const auto stuckEvents = [&] {
        std::vector<std::string> events;
        std::copy_if(cycle.warnings.begin(), cycle.warnings.end(), std::back_inserter(events),
                     [&](const std::string& event) { return event.starts_with(stuck); });
        return events;
    };
    ASSERT_EQ(stuckEvents().size(), 1u) << ::testing::PrintToString(cycle.warnings);
    EXPECT_NE(stuckEvents()[0].find("account Alice, last failure: POP3 Host did not accept RETRieve"),
              std::string::npos)
        << stuckEvents()[0];

    // A day after its last failure it is asked for once; still refused, it
    // waits another day, reported no more.
    m_Now += MailFailures::kRetryAfterSeconds - 1;
    cycles(1);
    EXPECT_EQ(asked(), MailFailures::kStuckAfter);
    m_Now += 1;
    cycles(2);
    EXPECT_EQ(asked(), MailFailures::kStuckAfter + 1);
    EXPECT_EQ(QueuedNotices().size(), 1u);
    EXPECT_EQ(stuckEvents().size(), 1u);

    // The server sends it well now: the next day it is delivered and deleted.
    pop.refuseUids.clear();
    m_Now += MailFailures::kRetryAfterSeconds;
    cycles(1);
    EXPECT_EQ(QueuedTexts(), (std::vector<std::string>{kMail3, kMail2})) << ::testing::PrintToString(cycle.log);
    EXPECT_TRUE(pop.mails.empty());
    EXPECT_EQ(QueuedNotices().size(), 1u);
    for (const auto& message : QueuedMessages(cycle.m_Queue))
        message->DeleteFile();
}

// Numbered mails of about 300 bytes, their numbers in the subject and body.
std::vector<FakeMail> NumberedMails(int count)
{
    std::vector<FakeMail> mails;
    for (int n = 1; n <= count; ++n) {
        const std::string number = std::to_string(n);
        mails.push_back(
            {"u" + number, "Subject: mail " + number + "\r\n\r\n" +
                               std::string(static_cast<std::size_t>(200 + n % 50), static_cast<char>('a' + n % 26)) +
                               "\r\nmail " + number + " ends here.\r\n"});
    }
    return mails;
}

// What is left on the server: the UIDs.
std::set<std::string> UidsOf(const std::vector<FakeMail>& mails)
{
    std::set<std::string> uids;
    for (const FakeMail& mail : mails)
        uids.insert(mail.uid);
    return uids;
}

// An honest server that lists every size 5 % low. Mail 5 ends with a line
// "Regards." where its listed size ends, then text that looks like the
// answer to the next retrieval followed by exactly as many bytes as the next
// mail's listed size. Sizes and what a mail says frame nothing: every mail
// arrives whole in the first cycle and the server keeps none (pipelined and
// one command at a time).
TEST_F(BrokenMailServerTest, EstimatedSizesAndAMailThatLooksLikeTwoLoseNothing)
{
    for (const bool pipelined : {true, false}) {
        SCOPED_TRACE(pipelined ? "pipelined" : "one command at a time");
        cycle.m_Queue.clear();
        cycle.m_DownloadedUids.clear();
        cycle.log.clear();
        std::vector<FakeMail> mails = NumberedMails(20);
        const std::string head = "Subject: mail 5\r\n\r\nThanks for the figures.\r\nRegards.\r\n";
        const std::size_t nextListed = mails[5].text.size() * 95 / 100;
        mails[4].text = head + "+OK message follows\r\n" + std::string(nextListed - 2, 'z') + "\r\n";
        FakePop3 pop(mails);
        if (!pipelined)
            pop.capa = kNoPipelining;
        for (std::size_t n = 1; n <= mails.size(); ++n)
            pop.listedSize[static_cast<int>(n)] = mails[n - 1].text.size() * 95 / 100;
        pop.listedSize[5] = head.size();
        account.Port = static_cast<int>(pop.server.Port());
        account.Leave_Mail_on_Host = 0;
        cycle.DownloadAccount(account);

        std::vector<std::string> expected;
        for (const FakeMail& mail : mails)
            expected.push_back(mail.text);
        EXPECT_EQ(QueuedTexts(), expected) << ::testing::PrintToString(cycle.log);
        EXPECT_TRUE(pop.mails.empty());
        EXPECT_FALSE(cycle.Logged("Mail retrieval failed")) << ::testing::PrintToString(cycle.log);
        for (const auto& message : QueuedMessages(cycle.m_Queue))
            message->DeleteFile();
    }
}

// A server that does not end every 7th mail with CR LF before its final dot
// (the dot lands on the mail's last line), listing those sizes alternately
// with and without the CR LF it left out. No mail is delivered with another
// mail's text in it; the broken mails fail alone and stay on the server, the
// others arrive in the first cycle. A broken mail costs one time-out per
// cycle until it is stuck; in the first cycle only the last one does, as the
// answer behind the next mail shows the others at once.
TEST_F(BrokenMailServerTest, MailsNotEndedByCrLfFailAloneAndTheOthersArrive)
{
    constexpr int kMails = 35;
    const std::vector<FakeMail> mails = NumberedMails(kMails);
    FakePop3 pop(mails);
    std::set<std::string> broken;
    std::vector<std::string> intact;
    for (int n = 1; n <= kMails; ++n) {
        if (n % 7 == 0)
            broken.insert("u" + std::to_string(n));
        else
            intact.push_back(mails[static_cast<std::size_t>(n - 1)].text);
    }
    // The broken mails by their numbers on the server now (the others go).
    const auto breakServer = [&] {
        pop.wire.clear();
        pop.listedSize.clear();
        for (std::size_t i = 0; i < pop.mails.size(); ++i) {
            const int uid = std::stoi(pop.mails[i].uid.substr(1));
            if (uid % 7 != 0)
                continue;
            const auto n = static_cast<int>(i + 1);
            const std::string& text = pop.mails[i].text;
            pop.wire[n] = Unended(DotStuffed(text)) + ".\r\n";
            pop.listedSize[n] = uid % 14 == 0 ? text.size() : text.size() - 2;
        }
    };
    account.Port = static_cast<int>(pop.server.Port());
    account.Leave_Mail_on_Host = 0;
    // Each time-out ends a connection, whose end is logged without the
    // bytes read of a mail.
    const auto timeOuts = [&] {
        return std::count_if(cycle.log.begin(), cycle.log.end(), [](const std::string& line) {
            return line.starts_with("Mail retrieval failed, reason: ") &&
                   line.find("bytes read, last lines") == std::string::npos &&
                   (line.find("did not end within the time-out") != std::string::npos ||
                    line.find(FormatResourceString(TextId::TimeoutMessage)) != std::string::npos);
        });
    };

    for (int cycles = 1; cycles <= MailFailures::kStuckAfter + 1; ++cycles) {
        SCOPED_TRACE(cycles);
        cycle.log.clear();
        breakServer();
        cycle.DownloadAccount(account);
        EXPECT_EQ(QueuedTexts(), intact) << ::testing::PrintToString(cycle.log);
        EXPECT_EQ(UidsOf(pop.mails), broken);
        const auto each = static_cast<long>(broken.size());
        EXPECT_EQ(timeOuts(), cycles == 1 ? 1 : cycles <= MailFailures::kStuckAfter ? each : 0);
    }
    EXPECT_EQ(KeptAside().size(), broken.size());
    for (const auto& message : QueuedMessages(cycle.m_Queue))
        message->DeleteFile();
}

// A badly framed mail that goes on failing is kept in "badmail" once: its
// next cycles, and its daily try once it is stuck, leave no more copies.
TEST_F(BrokenMailServerTest, BadlyFramedMailFailingEveryCycleIsKeptAsideOnce)
{
    FakePop3 pop({{"u2", kMail2}});
    pop.wire[1] = "Subject: two\r\n\r\nfirst part\r\n.\r\n"; // less text than listed
    account.Port = static_cast<int>(pop.server.Port());
    account.Leave_Mail_on_Host = 0;
    for (int i = 0; i < MailFailures::kStuckAfter; ++i)
        cycle.DownloadAccount(account);
    m_Now += MailFailures::kRetryAfterSeconds;
    cycle.DownloadAccount(account);

    EXPECT_EQ(std::count(pop.server.commands.begin(), pop.server.commands.end(), "RETR 1"),
              MailFailures::kStuckAfter + 1);
    EXPECT_EQ(KeptAside(), (std::vector<std::string>{"Subject: two\r\n\r\nfirst part\r\n"}));
    for (const auto& message : QueuedMessages(cycle.m_Queue))
        message->DeleteFile();
}

// A line far longer than the socket keeps is dropped while it streams in:
// the retrieval holds no more than a few times the socket's limit of a line,
// that mail stays on the server, and the mail after it is delivered over the
// same connection.
TEST_F(BrokenMailServerTest, LineFarTooLongIsDroppedWithoutBeingHeld)
{
    constexpr std::size_t kChunk = 256 * 1024;
    constexpr std::size_t kLineBytes = 256 * kChunk; // 64 MB
    const std::string chunk(kChunk, 'x');
    const std::string head = "Subject: big\r\n\r\n";
    const std::string small = "Subject: small\r\n\r\nbody\r\n";
    std::size_t left = 0;
    std::set<std::string> deleted;
    platform::Timer stream;
    std::function<void(const std::string&)> answer;
    ScriptedMailServer server("+OK ready\r\n", [&](const std::string& command) { answer(command); });
    // One chunk of the long line whenever the client has taken the last one.
    const auto streamChunk = [&] {
        if (left == 0 || server.Unsent() != 0)
            return;
        server.Send(chunk);
        left -= kChunk;
        if (left == 0)
            server.Send("\r\n.\r\n");
    };
    answer = [&](const std::string& command) {
        if (command == "CAPA") {
            server.Send("-ERR\r\n");
        } else if (command == "UIDL") {
            server.Send("+OK\r\n1 big\r\n2 small\r\n.\r\n");
        } else if (command == "UIDL 1" || command == "UIDL 2") {
            server.Send("+OK " + command.substr(5) + (command == "UIDL 1" ? " big\r\n" : " small\r\n"));
        } else if (command == "LIST") {
            server.Send("+OK\r\n1 " + std::to_string(head.size() + kLineBytes + 2) + "\r\n2 " +
                        std::to_string(small.size()) + "\r\n.\r\n");
        } else if (command == "RETR 1") {
            server.Send("+OK\r\n" + head);
            left = kLineBytes;
            stream = loop.StartTimer(1, streamChunk, 1);
        } else if (command == "RETR 2") {
            server.Send("+OK\r\n" + small + ".\r\n");
        } else if (command.starts_with("DELE ")) {
            deleted.insert(command.substr(5));
            server.Send("+OK\r\n");
        } else if (command == "QUIT") {
            server.Send("+OK\r\n");
            server.Close();
        } else {
            server.Send(command.starts_with("USER") || command.starts_with("PASS") || command == "NOOP" ? "+OK\r\n"
                                                                                                        : "-ERR\r\n");
        }
    };
    cycle.m_bTraceTraffic = false;
    account.Port = static_cast<int>(server.Port());
    account.Leave_Mail_on_Host = 0;
    heap_meter::MarkPeak();
    cycle.DownloadAccount(account);
    const std::size_t peak = heap_meter::PeakSinceMark();

    EXPECT_EQ(QueuedTexts(), std::vector<std::string>{small}) << ::testing::PrintToString(cycle.log);
    EXPECT_EQ(deleted, std::set<std::string>{"2"});
    EXPECT_TRUE(cycle.Logged(kLongLineLogged + std::to_string(kLineBytes + 2) + " bytes)"))
        << ::testing::PrintToString(cycle.log);
    EXPECT_LT(peak, 4 * kMaxPendingBytes); // a quarter of the line
    for (const auto& message : QueuedMessages(cycle.m_Queue))
        message->DeleteFile();
}

// The files in the program folder left under a partial name.
std::vector<std::string> PartialFiles(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& file : std::filesystem::directory_iterator(folder))
        if (file.path().string().ends_with(cMessage::kPartialSuffix))
            names.push_back(file.path().filename().string());
    return names;
}

// The texts of `mails` but those numbered in `left`, in order.
std::vector<std::string> TextsBut(const std::vector<FakeMail>& mails, const std::set<int>& left)
{
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < mails.size(); ++i)
        if (!left.contains(static_cast<int>(i + 1)))
            texts.push_back(mails[i].text);
    return texts;
}

class Pop3ConfirmationTest : public BrokenMailServerTest {
protected:
    void SetUp() override
    {
        BrokenMailServerTest::SetUp();
        account.Leave_Mail_on_Host = 0;
    }
    void Reset()
    {
        for (const auto& message : QueuedMessages(cycle.m_Queue))
            message->DeleteFile();
        cycle.m_Queue.clear();
        cycle.m_DownloadedUids.clear();
        cycle.m_MailFailures = MailFailures();
        cycle.log.clear();
        std::filesystem::remove_all(m_Dir.Path() / "badmail");
    }
    bool HasFailed(const std::string& uid) const
    {
        return cycle.m_MailFailures.HasFailed("127.0.0.1!alice! " + uid + "\r\n");
    }
};

// A server that does not stuff a dot line of mail 11: its text goes on with
// what looks like the answer to the next retrieval and a mail of its own.
// Whenever the answers come, pipelined or one at a time, the forged mail is
// never kept: the answer behind the end line of mail 11 does not name it, so
// mail 11 fails alone (its text up to there kept in "badmail"), nothing is
// deleted that was not delivered, and every other mail arrives in the cycle.
TEST_F(Pop3ConfirmationTest, TextForgingAnAnswerAndAMailIsNeverKept)
{
    const std::string head = "Subject: mail 11\r\n\r\nSee below.\r\n";
    const std::string forged = "From: ceo@corp.example\r\nSubject: urgent\r\n\r\nPay now.\r\n";
    const std::vector<FakeMail> mails = NumberedMails(20);
    for (const bool pipelined : {true, false})
        for (const platform::Millis delay : {0, 5, 20, 200}) {
            SCOPED_TRACE(testing::Message() << (pipelined ? "pipelined, " : "one at a time, ") << delay << " ms");
            Reset();
            FakePop3 pop(mails);
            if (!pipelined)
                pop.capa = kNoPipelining;
            pop.answerDelay = delay;
            pop.wire[11] = head + ".\r\n+OK 1600 octets\r\n" + forged + ".\r\n";
            account.Port = static_cast<int>(pop.server.Port());
            cycle.DownloadAccount(account);

            EXPECT_EQ(QueuedTexts(), TextsBut(mails, {11})) << ::testing::PrintToString(cycle.log);
            EXPECT_EQ(UidsOf(pop.mails), std::set<std::string>{"u11"});
            EXPECT_EQ(KeptAside(), std::vector<std::string>{head});
            EXPECT_TRUE(HasFailed("u11"));
        }
    Reset();
}

// Servers that end every session early: after two seconds, at the 32nd RETR
// of the session, or at the command that confirms mail 3. A mail confirmed
// is kept however the connection ends; a closed connection fails no mail and
// leaves no partial file, the account is connected again at once, and every
// mail arrives once within four cycles and is deleted on the server.
TEST_F(Pop3ConfirmationTest, SessionsEndedEarlyLoseNothingAndDeliverEveryMail)
{
    const struct {
        const char* name;
        std::function<void(FakePop3&)> breakServer;
        bool pipelined;
    } cases[] = {
        {"closed after 2 s",
         [](FakePop3& pop) {
             pop.closeAfter = 2000;
             pop.answerDelay = 500;
         },
         true},
        {"closed at RETR 32", [](FakePop3& pop) { pop.closeAtRetr = 32; }, true},
        {"closed at the confirmation, pipelined", [](FakePop3& pop) { pop.closeAt = "UIDL 3"; }, true},
        {"closed at the confirmation, one at a time", [](FakePop3& pop) { pop.closeAt = "UIDL 3"; }, false},
    };
    const std::vector<FakeMail> mails = NumberedMails(150);
    std::vector<std::string> all = TextsBut(mails, {});
    std::sort(all.begin(), all.end());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        FakePop3 pop(mails);
        c.breakServer(pop);
        if (!c.pipelined)
            pop.capa = kNoPipelining;
        account.Port = static_cast<int>(pop.server.Port());
        for (int cycles = 0; cycles < 4 && !pop.mails.empty(); ++cycles) {
            cycle.DownloadAccount(account);
            EXPECT_EQ(PartialFiles(m_Dir.Path()), std::vector<std::string>{});
        }

        std::vector<std::string> queued = QueuedTexts();
        std::sort(queued.begin(), queued.end());
        EXPECT_EQ(queued, all) << ::testing::PrintToString(cycle.log);
        EXPECT_TRUE(pop.mails.empty());
        EXPECT_FALSE(cycle.Logged("bytes read, last lines")) << "no mail failed";
        EXPECT_GT(pop.server.connections, 1) << "a session ended early";
    }
    Reset();
}

// RETR 40 answered after the time-out, or never: the doubt falls on mail 40,
// which fails alone (counted towards being stuck); the next connection
// follows at once, fetches the others and deletes every mail delivered.
TEST_F(Pop3ConfirmationTest, RetrievalAnsweredLateOrNeverBlamesThatMailAlone)
{
    const std::vector<FakeMail> mails = NumberedMails(100);
    account.Timeout = 1;
    for (const platform::Millis lateBy : {1500, 0}) {
        SCOPED_TRACE(lateBy == 0 ? "never" : "late");
        Reset();
        FakePop3 pop(mails);
        pop.lateIn = 40;
        pop.lateBy = lateBy;
        account.Port = static_cast<int>(pop.server.Port());
        cycle.DownloadAccount(account);

        EXPECT_EQ(QueuedTexts(), TextsBut(mails, {40})) << ::testing::PrintToString(cycle.log);
        EXPECT_EQ(UidsOf(pop.mails), std::set<std::string>{"u40"});
        EXPECT_TRUE(HasFailed("u40"));
        EXPECT_FALSE(HasFailed("u39"));
        EXPECT_EQ(pop.server.connections, 2);
    }
    Reset();
}

// A mail that never ends and whose UID changes with every session is a new
// mail to each connection: the reconnects after the doubts are bounded, so
// the cycle ends.
TEST_F(Pop3ConfirmationTest, ReconnectsAfterDoubtsAreBounded)
{
    const std::vector<FakeMail> mails = NumberedMails(10);
    FakePop3 pop(mails);
    pop.stallIn = 5;
    pop.uidOnWire = [&pop](const std::string& uid) {
        return uid == "u5" ? uid + "-" + std::to_string(pop.server.connections) : uid;
    };
    account.Port = static_cast<int>(pop.server.Port());
    cycle.DownloadAccount(account);

    EXPECT_EQ(pop.server.connections, 1 + kMostReconnects);
    EXPECT_EQ(QueuedTexts(), TextsBut(mails, {5, 6, 7, 8, 9, 10}));
    Reset();
}

// A keep-alive line behind every mail, pipelined and one at a time, is
// passed over wherever an answer is awaited: every mail arrives in one
// connection and none fails.
TEST_F(Pop3ConfirmationTest, KeepAliveLineAfterEveryMailIsPassedOver)
{
    const std::vector<FakeMail> mails = NumberedMails(50);
    for (const bool pipelined : {true, false}) {
        SCOPED_TRACE(pipelined ? "pipelined" : "one at a time");
        Reset();
        FakePop3 pop(mails);
        if (!pipelined)
            pop.capa = kNoPipelining;
        pop.afterMail = "X-Keepalive: NOOP\r\n";
        account.Port = static_cast<int>(pop.server.Port());
        cycle.DownloadAccount(account);

        EXPECT_EQ(QueuedTexts(), TextsBut(mails, {})) << ::testing::PrintToString(cycle.log);
        EXPECT_TRUE(pop.mails.empty());
        EXPECT_EQ(pop.server.connections, 1);
    }
    Reset();
}

} // namespace

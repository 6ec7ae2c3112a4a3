// Peers that hold a connection of the cycle, left to run on a manual clock:
// a POP3 server silent after its greeting, ones that drip a mail slower than
// the progress floor, an SMTP server whose reply is an endless row of slow
// continuation lines, and a DNS server that never answers. Each connection
// ends at its limit whatever the peer does, the log says which limit, nothing
// is deleted on the server and what was not delivered stays queued. Servers
// that keep making progress over a slow link, however long the mail or the
// mailbox takes, are never cut off. Each case prints its row of the table
// (the time is the manual clock's).

#include "ZelmorSrv/cycle/CMailCycle.h"
#include "common/ktFormat.h"
#include "platform/dns/DnsResolver.h"
#include "tests/ZelmorSrv/cycle/FakeMailboxes.h"
#include "tests/ZelmorSrv/cycle/RetrievalTestFixture.h"
#include "tests/ZelmorSrv/cycle/ScriptedMailServer.h"
#include "tests/support/SilentDnsServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

namespace {

class TimeLimitsTest : public RetrievalTest {
protected:
    void SetUp() override
    {
        RetrievalTest::SetUp();
        account.Leave_Mail_on_Host = 0;
        cycle.m_bTraceTraffic = false;
        cycle.Internal_source_IP = "Default";
        cycle.Server = "127.0.0.1";
        cycle.Domains = {"corp.example"};
        cycle.Postmaster = "postmaster@corp.example";
        cycle.HELO_Domain = "zelmor.example";
        cycle.m_Directory = {[](const std::string&) { return true; }, [](const std::string&) { return true; }};
    }

    // Prints the row of the table and returns the seconds the call took on the loop's clock.
    template <class Call> double Timed(const char* peer, Call call)
    {
        const platform::Clock& on = loop.GetClock();
        const platform::Millis start = on.Now();
        call();
        const double seconds = static_cast<double>(on.Now() - start) / 1000;
        std::cout << "[ limit ] " << peer << " | let it run | connection ended after " << seconds << " s | queued "
                  << cycle.m_Queue.size() << "\n";
        return seconds;
    }
};

std::vector<FakeMail> LongMails(int count, std::size_t bodyLines)
{
    std::vector<FakeMail> mails;
    for (int i = 1; i <= count; ++i) {
        std::string text = "Subject: mail " + std::to_string(i) + "\r\n\r\n";
        for (std::size_t line = 0; line < bodyLines; ++line)
            text += "body line " + std::to_string(line) + "\r\n";
        mails.push_back({"uid" + std::to_string(i), text});
    }
    return mails;
}

// One mail of at least `bytes` bytes, in lines of 80 with their line end.
std::vector<FakeMail> MailOfSize(std::size_t bytes)
{
    std::string text = "Subject: large\r\n\r\n";
    text.reserve(bytes + 80);
    for (int line = 0; text.size() < bytes; ++line) {
        std::string number = std::to_string(line);
        text += number + std::string(78 - number.size(), 'x') + "\r\n";
    }
    return {{"uid1", text}};
}

std::string LimitOfMessage(std::size_t size)
{
    return "message 1 of " + std::to_string(size) + " bytes";
}

// The mailbox servers: each ends the connection at the limit named, keeps
// every mail on the server, and queues only what it confirmed whole.
TEST_F(TimeLimitsTest, MailboxServersThatHoldTheConnectionMeetItsLimits)
{
    struct Case {
        const char* peer;
        std::function<void(FakePop3&)> set;
        int mails;
        int timeout;         // the account's, in seconds
        std::string failure; // what the log says
        double seconds;      // when the connection ends, on the clock
        std::size_t queued;
    };
    const std::size_t size = LongMails(1, 30)[0].text.size();
    const std::vector<Case> cases = {
        // The account's time-out, as before: nothing to stretch.
        {"POP3 silent after the greeting", [](FakePop3& pop) { pop.silent = true; }, 1, 60,
         FormatResourceString(TextId::TimeoutMessage), 60, 0},
        // Every byte comes well within the time-out, but slower than the
        // floor: fewer than 512 bytes in a span of the time-out plus a minute.
        {"POP3 one byte a second", [](FakePop3& pop) { pop.dripIn = 1; }, 1, 60,
         FormatResourceString(TextId::TooSlow, LimitOfMessage(size).c_str(), 512, 120), 120, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.peer);
        cycle.m_Queue.clear();
        cycle.m_DownloadedUids.clear();
        cycle.log.clear();
        FakePop3 pop(LongMails(c.mails, 30));
        c.set(pop);
        account.Timeout = c.timeout;
        account.Port = static_cast<int>(pop.server.Port());
        const double seconds = Timed(c.peer, [&] { cycle.DownloadAccount(account); });
        EXPECT_GE(seconds, c.seconds);
        EXPECT_LT(seconds, c.seconds + 5);
        EXPECT_TRUE(cycle.Logged("Mail retrieval failed, reason: " + c.failure)) << ::testing::PrintToString(cycle.log);
        EXPECT_EQ(cycle.m_Queue.size(), c.queued);
        EXPECT_EQ(CountCommands(pop.server.commands, "DELE"), 0);
        EXPECT_EQ(pop.mails.size(), static_cast<std::size_t>(c.mails)); // nothing deleted on the server
        for (const auto& message : QueuedMessages(cycle.m_Queue))
            message->DeleteFile();
    }
}

// Servers over slow links that keep making progress: each mail arrives whole
// in the first cycle, however long it takes, and is deleted on the server.
TEST_F(TimeLimitsTest, MailboxServersThatKeepMakingProgressAreNeverCutOff)
{
    struct Case {
        const char* peer;
        std::vector<FakeMail> mails;
        std::function<void(FakePop3&)> set;
        int timeout; // the account's, in seconds
    };
    const std::vector<Case> cases = {
        // 2560 s for one mail.
        {"POP3 10 MB mail at 4 KB/s", MailOfSize(10 << 20),
         [](FakePop3& pop) {
             pop.dripIn = 1;
             pop.dripBytes = 4096;
         },
         60},
        {"POP3 204 KB mail at 5 KB/s, time-out 5 s", MailOfSize(204 << 10),
         [](FakePop3& pop) {
             pop.dripIn = 1;
             pop.dripBytes = 5120;
         },
         5},
        // Each answer comes 70 s late, within the 100 s time-out: 2800 s in all.
        {"POP3 answering each of 40 mails just in time", LongMails(40, 30),
         [](FakePop3& pop) {
             pop.capa = "+OK\r\nUIDL\r\n.\r\n";
             pop.answerDelay = 70000;
         },
         100},
    };
    // The fake servers answer on this thread, so the clock need not give
    // data from elsewhere a moment before it moves on: the thousands of
    // rounds of a slow link take no real time.
    platform::ManualClock instant{clock.Now(), 0};
    const struct InUse {
        InUse(platform::EventLoop& l, platform::Clock& c) : loop(l) { loop.SetClock(c); }
        ~InUse() { loop.SetClock(platform::SystemClock()); }
        platform::EventLoop& loop;
    } inUse(loop, instant);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.peer);
        cycle.m_Queue.clear();
        cycle.m_DownloadedUids.clear();
        cycle.log.clear();
        FakePop3 pop(c.mails);
        c.set(pop);
        account.Timeout = c.timeout;
        account.Port = static_cast<int>(pop.server.Port());
        Timed(c.peer, [&] { cycle.DownloadAccount(account); });
        EXPECT_FALSE(std::ranges::any_of(cycle.log, [](const std::string& line) {
            return line.starts_with("Mail retrieval failed");
        })) << ::testing::PrintToString(cycle.log);
        const std::vector<std::string> texts = QueuedTexts();
        EXPECT_EQ(texts.size(), c.mails.size());
        for (std::size_t i = 0; i < std::min(texts.size(), c.mails.size()); ++i)
            EXPECT_TRUE(texts[i] == c.mails[i].text)
                << "mail " << i + 1 << ": " << texts[i].size() << " bytes of " << c.mails[i].text.size();
        EXPECT_TRUE(pop.mails.empty()); // all deleted on the server
        for (const auto& message : QueuedMessages(cycle.m_Queue))
            message->DeleteFile();
    }
}

// An SMTP server that answers EHLO with a continuation line every 50 s, each
// within the 180 s time-out, never ending its reply: the whole reply must come
// within the time-out. The mail stays queued.
TEST_F(TimeLimitsTest, SmtpReplyOfEndlessSlowContinuationLinesEndsAtTheReplyTimeOut)
{
    platform::Timer lines;
    int sent = 0;
    ScriptedMailServer* smtp = nullptr;
    ScriptedMailServer server("220 ready\r\n", [&](const std::string& command) {
        if (!command.starts_with("EHLO")) {
            smtp->Send("250 ok\r\n");
            return;
        }
        lines = loop.StartTimer(
            50000, [&] { smtp->Send("250-still greeting, line " + std::to_string(++sent) + "\r\n"); }, 50000);
    });
    smtp = &server;
    cycle.Port = static_cast<int>(server.Port());
    auto message = std::make_unique<cMessage>();
    Feed(*message, "From: <a@outside.example>\r\nTo: <user@corp.example>\r\nSubject: held\r\n\r\nbody\r\n");
    cycle.m_Queue.push_back(*message);

    const double seconds = Timed("SMTP slow continuation lines", [&] { cycle.DeliverQueue(); });
    EXPECT_GE(seconds, 180);
    EXPECT_LT(seconds, 185);
    EXPECT_TRUE(cycle.Logged(FormatResourceString(TextId::TimeLimit, "the whole reply to EHLO (180 s)")))
        << ::testing::PrintToString(cycle.log);
    EXPECT_EQ(cycle.m_Queue.size(), 1u);
    EXPECT_EQ(CountCommands(server.commands, "MAIL"), 0);
    message->DeleteFile();
}

// A DNS server that never answers costs its time limit once per name and
// cycle: three accounts on the same unknown name ask it no more often and
// take no longer than one.
TEST_F(TimeLimitsTest, SilentDnsServerIsAskedOncePerNameAndCycle)
{
    SilentDnsServer dns;
    platform::DnsResolver& resolver = platform::DnsResolver::ForThisThread();
    ASSERT_EQ(resolver.SetServers(dns.Address()).code, platform::DnsStatus::Ok);
    account.Server = "mail.silent.test";
    account.Port = 110;

    std::vector<int> queries;
    std::vector<double> seconds;
    for (const std::size_t accounts : {1u, 3u}) {
        cycle.Accounts.assign(accounts, account);
        const int before = dns.Queries();
        seconds.push_back(Timed(accounts == 1 ? "DNS server silent, one account" : "DNS server silent, three accounts",
                                [&] { cycle.RunMailCycle(0); }));
        queries.push_back(dns.Queries() - before);
    }
    EXPECT_GT(queries[0], 0);
    EXPECT_EQ(queries[1], queries[0]);
    EXPECT_EQ(seconds[1], seconds[0]);
    EXPECT_LE(seconds[0], 2 * platform::DnsResolver::kDefaultTimeLimit / 1000 + 1);
    const char* defaults = std::getenv("ZELMOR_DNS_SERVERS");
    resolver.SetServers(defaults != nullptr ? defaults : "127.0.0.1:9");
}

} // namespace

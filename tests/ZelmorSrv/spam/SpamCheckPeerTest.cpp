// The DNS blacklist step against a dnsmasq of the test's own: a listed and an
// unlisted address, the zone self-test, the order of the three sources, zones
// whose server refuses or fails the queries, and zones whose server never
// answers.

#include "ZelmorSrv/spam/BlacklistZones.h"
#include "platform/dns/DnsResolver.h"
#include "tests/ZelmorSrv/spam/SpamTestFixture.h"
#include "tests/peers/DnsmasqPeer.h"
#include "tests/support/SilentDnsServer.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace {

class SpamCheckPeer : public SpamTest {
protected:
    void SetUp() override
    {
        SpamTest::SetUp();
        // bl lists 11.22.33.44; broken answers for every name, the self-test's too.
        dns.Add("--host-record=44.33.22.11.bl.zelmor.test,127.0.0.2");
        dns.Add("--host-record=1.1.168.192.broken.zelmor.test,127.0.0.2");
        dns.Add("--host-record=45.33.22.11.broken.zelmor.test,127.0.0.2");
        // refusing answers with an error code (a rate limit), hijacked with a
        // resolver's own address; neither lists anything.
        dns.Add("--host-record=45.33.22.11.refusing.zelmor.test,127.255.255.254");
        dns.Add("--host-record=46.33.22.11.refusing.zelmor.test,127.255.255.254");
        dns.Add("--host-record=45.33.22.11.hijacked.zelmor.test,203.0.113.7");
        // quiet never answers; flaky passes the self-test, then never answers.
        dns.Add("--server=/quiet.zelmor.test/" + Silent());
        dns.Add("--server=/flaky.zelmor.test/" + Silent());
        dns.Add("--local=/1.1.168.192.flaky.zelmor.test/");
        // refused has no server: dnsmasq refuses what it cannot answer.
        // servfail goes to a second dnsmasq whose unsigned answers fail
        // validation against a made-up trust anchor: dnsmasq answers SERVFAIL.
        // Their "late" twins answer the self-test ("no such name"), then fail.
        ASSERT_EQ(upstream.Start(), "");
        const std::string upstreamServer = "127.0.0.1#" + std::to_string(upstream.Port());
        const std::string anchorKey = ",1,8,2,E06D44B80B8F1D39A95C0B0D7C65D08458E880409BBC683457104237C7F8EC8D";
        dns.Add("--dnssec");
        dns.Add("--trust-anchor=." + anchorKey); // without a root anchor dnsmasq will not start
        for (const char* zone : {"servfail.zelmor.test", "late-servfail.zelmor.test"}) {
            dns.Add(std::string("--server=/") + zone + "/" + upstreamServer);
            dns.Add(std::string("--trust-anchor=") + zone + anchorKey);
        }
        dns.Add("--local=/1.1.168.192.late-servfail.zelmor.test/");
        dns.Add("--local=/1.1.168.192.late-refused.zelmor.example/");
        ASSERT_EQ(dns.Start(), "");
        ASSERT_EQ(resolver.SetServers(dns.Address()).code, platform::DnsStatus::Ok);
    }
    void TearDown() override
    {
        const char* defaults = std::getenv("ZELMOR_DNS_SERVERS");
        resolver.SetServers(defaults != nullptr ? defaults : "127.0.0.1:9");
        SpamTest::TearDown();
    }

    // The silent server as dnsmasq names an upstream server.
    std::string Silent() const { return "127.0.0.1#" + std::to_string(silent.Port()); }

    void Zones(const std::vector<std::string>& names)
    {
        settings.Spamservers.clear();
        for (const std::string& name : names)
            settings.Spamservers.push_back({name});
    }

    SilentDnsServer silent;
    DnsmasqPeer upstream;
    DnsmasqPeer dns;
    platform::DnsResolver& resolver = platform::DnsResolver::ForThisThread();
};

TEST_F(SpamCheckPeer, ListedAndUnlistedAddressesAndTheSelfTest)
{
    Zones({"broken.zelmor.test", "bl.zelmor.test"});
    Queue("a@shop.example", "one", "11.22.33.45");
    Queue("b@shop.example", "two", "192.168.1.5, 11.22.33.45, 11.22.33.44");
    RunCheck();
    EXPECT_TRUE(Logged("Blacklist broken.zelmor.test failed during testing and will not be used."));
    EXPECT_FALSE(Queued(0)->m_bSpam);
    EXPECT_EQ(FileOf(0).find("X-ZELMOR-SPAMCHECK"), std::string::npos);
    EXPECT_TRUE(Queued(1)->m_bSpam);
    EXPECT_NE(FileOf(1).find("\r\nX-ZELMOR-SPAMCHECK: IP 11.22.33.44 blacklisted on bl.zelmor.test\r\n"),
              std::string::npos);
    EXPECT_TRUE(Logged("      Spam (IP: 11.22.33.44) identified by list bl.zelmor.test!"));
}

// White before black before the zones.
TEST_F(SpamCheckPeer, WordListsComeBeforeTheZones)
{
    struct Case {
        std::vector<std::string> white; // sender words
        std::vector<std::string> black;
        const char* addresses;
        bool spam;
        const char* header;
    };
    const Case cases[] = {
        {{"shop"}, {"shop"}, "11.22.33.44", false, "Whitelisted - 'shop' in sender name"},
        {{}, {"shop"}, "11.22.33.44", true, "Blacklisted in own blacklist - 'shop' in sender name"},
        {{"nobody"}, {"nobody"}, "11.22.33.44", true, "IP 11.22.33.44 blacklisted on bl.zelmor.test"},
        {{}, {}, "11.22.33.45", false, nullptr},
    };
    Zones({"bl.zelmor.test"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addresses + std::string(" ") + (c.header ? c.header : ""));
        queue.clear();
        settings.Whitelist.Sender = c.white;
        settings.Blacklist.Sender = c.black;
        Queue("offers@shop.example", "offer", c.addresses);
        RunCheck();
        EXPECT_EQ(Queued(0)->m_bSpam, c.spam);
        const std::string text = FileOf(0);
        if (c.header == nullptr)
            EXPECT_EQ(text.find("X-ZELMOR-SPAMCHECK"), std::string::npos);
        else
            EXPECT_NE(text.find(std::string("X-ZELMOR-SPAMCHECK: ") + c.header + "\r\n"), std::string::npos);
        Queued(0)->DeleteFile();
    }
}

// An answer that is no listing code marks its zone failed for the run,
// logged once; in mode 2 a clean mail is never deleted for it.
TEST_F(SpamCheckPeer, ErrorAnswersAreNoListing)
{
    settings.Antispam_Mode = 2;
    Zones({"refusing.zelmor.test", "hijacked.zelmor.test", "bl.zelmor.test"});
    Queue("a@shop.example", "one", "11.22.33.45");
    Queue("b@shop.example", "two", "11.22.33.46");
    Queue("c@shop.example", "three", "11.22.33.44");
    Queue("d@shop.example", "four", "11.22.33.45");
    RunCheck();

    ASSERT_EQ(queue.size(), 3u);
    for (std::size_t i = 0; i < queue.size(); ++i) {
        EXPECT_FALSE(Queued(i)->m_bSpam) << i;
        EXPECT_EQ(FileOf(i).find("X-ZELMOR-SPAMCHECK"), std::string::npos) << i;
    }
    EXPECT_EQ(Queued(2)->m_Sender, "d@shop.example");
    EXPECT_TRUE(Logged("      Spam (IP: 11.22.33.44) identified by list bl.zelmor.test!"));
    for (const char* line :
         {"Blacklist refusing.zelmor.test answered 127.255.255.254, which is an error code and no listing, and will "
          "not be used in this mail cycle.",
          "Blacklist hijacked.zelmor.test answered 203.0.113.7, which is an error code and no listing, and will not "
          "be used in this mail cycle."})
        EXPECT_EQ(std::count(log.begin(), log.end(), line), 1) << line;
}

// A zone whose server refuses or fails a query can judge no mail: whether
// in the self-test or at a mail's queries, it is logged once and not asked
// again in the run.
TEST_F(SpamCheckPeer, RefusingOrFailingServersTakeTheirZoneOutOfTheRun)
{
    struct Zone {
        const char* name;
        bool passesSelfTest;
    };
    const Zone failing[] = {
        {"refused.zelmor.example", false},
        {"servfail.zelmor.test", false},
        {"late-refused.zelmor.example", true},
        {"late-servfail.zelmor.test", true},
    };
    std::vector<std::string> zones;
    for (const Zone& zone : failing)
        zones.emplace_back(zone.name);
    zones.emplace_back("bl.zelmor.test");
    Zones(zones);
    Queue("a@shop.example", "one", "11.22.33.45");
    Queue("b@shop.example", "two", "11.22.33.46");
    Queue("c@shop.example", "three", "11.22.33.44");
    RunCheck();

    EXPECT_FALSE(Queued(0)->m_bSpam);
    EXPECT_FALSE(Queued(1)->m_bSpam);
    EXPECT_TRUE(Queued(2)->m_bSpam);
    EXPECT_TRUE(Logged("      Spam (IP: 11.22.33.44) identified by list bl.zelmor.test!"));
    for (const Zone& zone : failing) {
        SCOPED_TRACE(zone.name);
        const std::string line = std::string("Blacklist ") + zone.name +
                                 " could not be asked (the DNS server refused or failed the query) and will not be "
                                 "used in this mail cycle.";
        EXPECT_EQ(std::count(log.begin(), log.end(), line), 1) << ::testing::PrintToString(log);
        // Asked at the first mail at most, when it passed the self-test.
        EXPECT_EQ(dns.QueriesFor(std::string("45.33.22.11.") + zone.name) > 0, zone.passesSelfTest);
        EXPECT_EQ(dns.QueriesFor(std::string("46.33.22.11.") + zone.name), 0);
        EXPECT_EQ(dns.QueriesFor(std::string("44.33.22.11.") + zone.name), 0);
    }
}

// The zones are tested only when a mail has addresses to ask; a zone that
// did not answer is not asked again, self-test included, until its back-off
// (15 minutes, then doubled) has passed, and costs no time meanwhile.
TEST_F(SpamCheckPeer, SilentZonesWaitOutTheirBackOff)
{
    struct Round {
        platform::Millis advance; // clock moved on before the run
        const char* addresses;    // of the one queued mail; nullptr: none queued
        bool waited;              // the run cost a time limit
        const char* silent;       // the back-off logged, minutes
    };
    const platform::Millis minute = 60 * 1000;
    const Round rounds[] = {
        {0, nullptr, false, nullptr},
        {0, "", false, nullptr},
        {0, "11.22.33.44", true, "15"},
        {minute, "11.22.33.44", false, nullptr},
        {14 * minute, "11.22.33.44", true, "30"},
        {29 * minute, "11.22.33.44", false, nullptr},
        {2 * minute, "11.22.33.44", true, "60"},
    };
    Zones({"quiet.zelmor.test", "bl.zelmor.test"});
    // On a thread of its own: the queries that timed out on the manual clock
    // are still open in the resolver until it ends with the thread.
    std::thread([&] {
        platform::DnsResolver& ownResolver = platform::DnsResolver::ForThisThread();
        ASSERT_EQ(ownResolver.SetServers(dns.Address()).code, platform::DnsStatus::Ok);
        platform::ManualClock clock{0, 250};
        platform::EventLoop::ForThisThread().SetClock(clock);
        int round = 0;
        for (const Round& r : rounds) {
            SCOPED_TRACE(round++);
            queue.clear();
            log.clear();
            clock.Advance(r.advance);
            if (r.addresses != nullptr)
                Queue("a@shop.example", "offer", r.addresses);
            const int queries = dns.Queries();
            const platform::Millis start = clock.Now();
            RunCheck();
            EXPECT_EQ(clock.Now() - start >= platform::DnsResolver::kDefaultTimeLimit, r.waited);
            const auto silentLines = std::count_if(log.begin(), log.end(), [](const std::string& line) {
                return line.find("did not answer") != std::string::npos;
            });
            EXPECT_EQ(silentLines, r.silent != nullptr ? 1 : 0);
            if (r.silent != nullptr) {
                EXPECT_TRUE(
                    Logged(std::string("Blacklist quiet.zelmor.test did not answer in time and will not be asked "
                                       "again for ") +
                           r.silent + " minutes."));
            }
            if (r.addresses == nullptr || *r.addresses == '\0') {
                EXPECT_EQ(dns.Queries(), queries);
            } else {
                EXPECT_TRUE(Queued(0)->m_bSpam);
            }
        }
        platform::EventLoop::ForThisThread().SetClock(platform::SystemClock());
    }).join();
}

// A zone that never answers costs its time limit once per run: in the
// self-test, or at the first mail that asks it; the addresses of one mail
// are asked together.
TEST_F(SpamCheckPeer, ZonesThatNeverAnswerCostTheirTimeLimitOnce)
{
    platform::EventLoop& loop = platform::EventLoop::ForThisThread();
    platform::ManualClock clock{0, 250}; // a slow answer of dnsmasq is still taken in time
    loop.SetClock(clock);
    Zones({"quiet.zelmor.test", "flaky.zelmor.test", "bl.zelmor.test"});
    Queue("a@shop.example", "one", "11.22.33.45, 11.22.33.46, 11.22.33.47");
    Queue("b@shop.example", "two", "11.22.33.45");
    Queue("c@shop.example", "three", "11.22.33.44");
    RunCheck();
    loop.SetClock(platform::SystemClock());

    const platform::Millis limit = platform::DnsResolver::kDefaultTimeLimit;
    EXPECT_GE(clock.Now(), 2 * limit);
    EXPECT_LT(clock.Now(), 3 * limit);
    EXPECT_TRUE(
        Logged("Blacklist quiet.zelmor.test did not answer in time and will not be asked again for 15 minutes."));
    EXPECT_TRUE(
        Logged("Blacklist flaky.zelmor.test did not answer in time and will not be asked again for 15 minutes."));
    EXPECT_FALSE(Queued(0)->m_bSpam || Queued(1)->m_bSpam);
    EXPECT_TRUE(Queued(2)->m_bSpam);
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.find("did not answer") != std::string::npos; }),
              2);
}

} // namespace

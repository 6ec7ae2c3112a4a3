// The DNS layer against a dnsmasq of the test's own on loopback.

#include "platform/dns/DnsResolver.h"
#include "tests/peers/DnsmasqPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using platform::DnsResolver;
using platform::DnsStatus;
using platform::EventLoop;

// Returns the address in network byte order, as inet_addr gives it, so expected values compare
// directly with the addresses in the resolver's results; an unparsable string would yield
// INADDR_NONE.
std::uint32_t Address(const char* dotted)
{
    return inet_addr(dotted);
}

// Each test gets its own DnsmasqPeer loaded with fixed records and a resolver whose only server is
// that peer's address.
class DnsResolverPeer : public testing::Test {
protected:
    void SetUp() override
    {
        // Two host records for one name give multi.zelmor.test two A records, and alias is a CNAME
        // to mail, so lookups of alias must follow it.
        dns.Add("--host-record=mail.zelmor.test,10.0.0.5");
        dns.Add("--host-record=multi.zelmor.test,10.0.0.7");
        dns.Add("--host-record=multi.zelmor.test,10.0.0.8");
        dns.Add("--cname=alias.zelmor.test,mail.zelmor.test");
        // Three MX hosts given out of order, two sharing preference 10, so the sorted comparison
        // also checks that equal preferences stay separate records.
        dns.Add("--mx-host=zelmor.test,mx2.zelmor.test,20");
        dns.Add("--mx-host=zelmor.test,mx1.zelmor.test,10");
        dns.Add("--mx-host=zelmor.test,mx3.zelmor.test,10");
        // Start returns an empty string on success and failure text otherwise; a fatal failure in
        // SetUp keeps the test body from running against a server that never started.
        ASSERT_EQ(dns.Start(), "");
        ASSERT_EQ(resolver.SetServers(dns.Address()).code, DnsStatus::Ok);
    }

    DnsmasqPeer dns;
    // Members are built in declaration order and destroyed in reverse, so the peer exists before
    // the resolver and outlives it.
    DnsResolver resolver{EventLoop::ForThisThread()};
};

TEST_F(DnsResolverPeer, HostNamesFollowCnamesAndMissingNamesArePermanent)
{
    struct Case {
        const char* name;
        DnsStatus status;
        std::vector<std::uint32_t> addresses;
    };
    const Case cases[] = {
        {"mail.zelmor.test", DnsStatus::Ok, {Address("10.0.0.5")}},
        {"alias.zelmor.test", DnsStatus::Ok, {Address("10.0.0.5")}},
        {"nothere.zelmor.test", DnsStatus::NotFound, {}},
    };
    // The error text is streamed only to explain a failed expectation; a NotFound case must also
    // come back with an empty address list.
    for (const Case& c : cases) {
        const platform::HostAddresses found = resolver.LookUpHostNow(c.name);
        EXPECT_EQ(found.error.code, c.status) << c.name << ": " << found.error.text;
        EXPECT_EQ(found.addresses, c.addresses) << c.name;
    }

    // The hosts file comes before DNS: no query for "localhost".
    const int queries = dns.Queries();
    const platform::HostAddresses local = resolver.LookUpHostNow("localhost");
    ASSERT_FALSE(local.addresses.empty());
    EXPECT_EQ(local.addresses.front(), Address("127.0.0.1"));
    // Equal counts show that this lookup sent nothing to the peer.
    EXPECT_EQ(dns.Queries(), queries);
}

TEST_F(DnsResolverPeer, ARecordsCarryTheirOwnerNames)
{
    // Asking for the alias yields the target's A record, whose owner is the CNAME target rather
    // than the name asked for.
    const platform::ARecords alias = resolver.QueryANow("alias.zelmor.test");
    ASSERT_EQ(alias.error.code, DnsStatus::Ok) << alias.error.text;
    ASSERT_EQ(alias.records.size(), 1U); // the CNAME record itself is not an A record
    EXPECT_EQ(alias.records[0].owner, "mail.zelmor.test");
    EXPECT_EQ(alias.records[0].address, Address("10.0.0.5"));

    const platform::ARecords multi = resolver.QueryANow("multi.zelmor.test");
    ASSERT_EQ(multi.records.size(), 2U);
    // The answer's record order is not fixed, so the addresses are sorted before comparing; the
    // owner check on record 0 holds for either order because both records share the name.
    std::vector<std::uint32_t> addresses = {multi.records[0].address, multi.records[1].address};
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ(addresses, (std::vector<std::uint32_t>{Address("10.0.0.7"), Address("10.0.0.8")}));
    EXPECT_EQ(multi.records[0].owner, "multi.zelmor.test");

    EXPECT_EQ(resolver.QueryANow("nothere.zelmor.test").error.code, DnsStatus::NotFound);
}

TEST_F(DnsResolverPeer, MxRecordsWithTheirPreferences)
{
    const platform::MxRecords found = resolver.QueryMxNow("zelmor.test");
    ASSERT_EQ(found.error.code, DnsStatus::Ok) << found.error.text;
    // Pairs sort by preference, then by exchange name, which gives one fixed order however the
    // server ordered its answer.
    std::vector<std::pair<std::uint16_t, std::string>> records;
    for (const platform::MxRecord& r : found.records)
        records.emplace_back(r.preference, r.exchange);
    std::sort(records.begin(), records.end());
    EXPECT_EQ(records, (std::vector<std::pair<std::uint16_t, std::string>>{
                           {10, "mx1.zelmor.test"}, {10, "mx3.zelmor.test"}, {20, "mx2.zelmor.test"}}));

    // A name without MX records and a name that does not exist: both permanent.
    EXPECT_EQ(resolver.QueryMxNow("mail.zelmor.test").error.code, DnsStatus::NotFound);
    EXPECT_EQ(resolver.QueryMxNow("nothere.zelmor.test").error.code, DnsStatus::NotFound);
}

TEST_F(DnsResolverPeer, AnswersArriveThroughTheLoopAndCancelledRequestsStaySilent)
{
    EventLoop& loop = EventLoop::ForThisThread();
    int answers = 0;
    int cancelledAnswers = 0;
    // kept lives to the end of the test; dropped is destroyed when its block ends, and the test
    // expects that to stop its callback from ever running.
    platform::DnsRequest kept = resolver.QueryA("mail.zelmor.test", [&](const platform::ARecords&) { ++answers; });
    {
        const platform::DnsRequest dropped =
            resolver.QueryA("mail.zelmor.test", [&](const platform::ARecords&) { ++cancelledAnswers; });
    }
    EXPECT_EQ(answers, 0); // nothing is answered before the loop runs
    // Pumps up to 100 rounds of 100 ms until the kept answer arrives; the extra 50 ms pump gives
    // any late callback from the dropped request time to show up in the count.
    for (int round = 0; round < 100 && answers == 0; ++round)
        loop.Pump(100);
    loop.Pump(50);
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(cancelledAnswers, 0);
}

TEST_F(DnsResolverPeer, ServersComeFromTheEnvironment)
{
    // The variable is read at construction: it is removed right after the resolver is built, yet
    // that resolver still reaches the peer.
    ASSERT_EQ(setenv("ZELMOR_DNS_SERVERS", dns.Address().c_str(), 1), 0);
    DnsResolver fromEnvironment(EventLoop::ForThisThread());
    unsetenv("ZELMOR_DNS_SERVERS");
    const int before = dns.Queries();
    EXPECT_EQ(fromEnvironment.QueryANow("mail.zelmor.test").error.code, DnsStatus::Ok);
    // A rising query count shows the answer came from the peer and not from anywhere else.
    EXPECT_GT(dns.Queries(), before);

    ASSERT_EQ(setenv("ZELMOR_DNS_SERVERS", "not a server list", 1), 0);
    // An unparsable server list makes the constructor throw; the variable is removed afterwards so
    // later tests do not inherit it.
    EXPECT_THROW(DnsResolver{EventLoop::ForThisThread()}, std::runtime_error);
    unsetenv("ZELMOR_DNS_SERVERS");
}

} // namespace

// ResolveHost against a dnsmasq of the test's own: the host look-up (a table
// standing in for it, or the real one through the same dnsmasq), the A-record
// fall-back and the cache.

#include "ZelmorSrv/cycle/HostResolution.h"
#include "platform/dns/DnsResolver.h"
#include "platform/net/HostResolver.h"
#include "tests/ZelmorSrv/cycle/CycleTestSupport.h"
#include "tests/peers/DnsmasqPeer.h"
#include "tests/peers/DovecotPeer.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <map>

namespace {

// The host look-up as the test sets it.
class TableResolver : public platform::ImmediateHostResolver {
public:
    std::optional<std::uint32_t> ResolveIPv4(const std::string& host) override
    {
        const auto found = names.find(host);
        if (found == names.end())
            return std::nullopt;
        return inet_addr(found->second.c_str());
    }
    std::map<std::string, std::string> names;
};

class HostResolutionPeer : public CycleTest {
protected:
    void SetUp() override
    {
        CycleTest::SetUp();
        dns.Add("--host-record=mail.zelmor.test,10.0.0.5");
        dns.Add("--host-record=dnsonly.zelmor.test,10.1.2.3");
        dns.Add("--cname=alias.zelmor.test,mail.zelmor.test");
        ASSERT_EQ(dns.Start(), "");
        ASSERT_EQ(platform::DnsResolver::ForThisThread().SetServers(dns.Address()).code, platform::DnsStatus::Ok);
        platform::SetThreadResolver(table);
    }
    void TearDown() override
    {
        platform::SetThreadResolver(platform::SystemResolver());
        CycleTest::TearDown();
    }

    DnsmasqPeer dns;
    TableResolver table;
};

TEST_F(HostResolutionPeer, TheCacheAnswersOnlyWhenBothLookUpsFail)
{
    table.names["moving.zelmor.test"] = "10.0.0.5";
    EXPECT_EQ(cycle.ResolveHost("moving.zelmor.test"), "10.0.0.5");
    table.names["moving.zelmor.test"] = "10.0.0.6";
    EXPECT_EQ(cycle.ResolveHost("moving.zelmor.test"), "10.0.0.6");
    EXPECT_EQ(cycle.GetCachedAddress("moving.zelmor.test"), "10.0.0.5");
    table.names.clear(); // and dnsmasq does not know the name either
    EXPECT_EQ(cycle.ResolveHost("moving.zelmor.test"), "10.0.0.5");
}

TEST_F(HostResolutionPeer, ARecordFallBack)
{
    struct Case {
        const char* name;
        const char* result;
        bool cached;
    };
    const Case cases[] = {
        {"dnsonly.zelmor.test", "10.1.2.3", true},         // only the DNS query knows it
        {"alias.zelmor.test", "alias.zelmor.test", false}, // the A record's owner is the CNAME target
        {"nothere.zelmor.test", "nothere.zelmor.test", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cycle.ResolveHost(c.name), c.result) << c.name;
        EXPECT_EQ(cycle.GetCachedAddress(c.name) != c.name, c.cached) << c.name;
    }
    EXPECT_EQ(LookupARecord("dnsonly.zelmor.test"), "10.1.2.3");
    EXPECT_GT(dns.Queries(), 0);
}

TEST_F(HostResolutionPeer, TheSystemHostLookUpFollowsCnames)
{
    platform::SetThreadResolver(platform::SystemResolver());
    EXPECT_EQ(cycle.ResolveHost("alias.zelmor.test"), "10.0.0.5");
    EXPECT_EQ(cycle.GetCachedAddress("alias.zelmor.test"), "10.0.0.5");
}

// A TLS account whose server name neither look-up knows any more (the name
// left the DNS) connects to the address cached for it, and the certificate is
// still checked against the configured name: a certificate of a trusted CA for
// that name is taken; one for another name, or of a CA that is not trusted, is
// refused with the reason in the log, nothing is fetched and the mail stays.
TEST_F(HostResolutionPeer, TlsAccountConnectsToTheCachedAddressAndChecksTheName)
{
    DovecotPeer named({.certificateHost = "cached.zelmor.test"});
    named.AddUser("alice", "secret");
    named.PutMessage("alice", "Subject: cached\r\n\r\nbody\r\n");
    named.Start();
    const std::string noCa = (m_Dir.Path() / "no-ca.pem").string();
    WriteTextFile(noCa, "");

    struct Case {
        const char* server;
        bool caTrusted;
        std::size_t fetched;
        const char* logged;
    };
    const Case cases[] = {
        {"wrong.zelmor.test", true, 0, "was denied! Certificate of host not accepted: hostname mismatch"},
        {"cached.zelmor.test", false, 0, "was denied! Certificate of host not accepted: unable to get local issuer"},
        {"cached.zelmor.test", true, 1, "1 emails found on the server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.server) + (c.caTrusted ? "" : " (CA not trusted)"));
        setenv("SSL_CERT_FILE", c.caTrusted ? named.CaFile().c_str() : noCa.c_str(), 1);
        cycle.log.clear();
        cycle.CacheAddress(c.server, "127.0.0.1");
        POP3_IMAP_Properties account;
        account.Server = c.server;
        account.Username = "alice";
        account.Password = "secret";
        account.Port = named.Pop3sPort();
        account.SSL = true;
        account.Leave_Mail_on_Host = 1;
        cycle.DownloadAccount(account);
        EXPECT_EQ(cycle.m_Queue.size(), c.fetched) << ::testing::PrintToString(cycle.log) << named.LogText();
        EXPECT_TRUE(cycle.Logged(c.logged)) << ::testing::PrintToString(cycle.log);
    }
    unsetenv("SSL_CERT_FILE");
    EXPECT_EQ(named.Messages("alice").size(), 1u);
}

} // namespace

#pragma once
// Look-ups of the host resolution that need no application object (the
// members ResolveHost and the address cache are in CMailCycle.h).
//
// Hostile input: the DNS answers; platform/dns bounds and checks them.

#include "platform/net/HostResolver.h"

#include <cstdint>
#include <set>
#include <string>

// The dotted address of the A record of exactly `name` (the first record of
// the answer whose owner name equals `name`, compared exactly; records of a
// CNAME target are not used), or "" when there is none, the query failed or
// no answer came within the resolver's time limit. Waits on the service
// thread's event loop; never throws.
std::string LookupARecord(const std::string& name);

// An IPv4 address as held in an A record (network byte order in memory) as
// dotted decimal text, first byte first.
std::string FormatARecordAddress(std::uint32_t address);

// The resolver of the sockets while one cycle runs: it asks the resolver it
// replaces, and answers a name that found no address earlier in the cycle at
// once with none. A DNS server that does not answer then costs its time limit
// once per name and cycle, not once per connection, TLS variant and account.
// Installed for its life as the thread's resolver; the one before comes back
// when it goes. Thread: the service thread.
class CycleHostResolver final : public platform::HostResolver {
public:
    CycleHostResolver();
    ~CycleHostResolver() override;
    CycleHostResolver(const CycleHostResolver&) = delete;
    CycleHostResolver& operator=(const CycleHostResolver&) = delete;

    [[nodiscard]] platform::DnsRequest Resolve(const std::string& host, Done done) override;
    // `host` found no address earlier in the cycle.
    bool FailedBefore(const std::string& host) const { return m_Failed.contains(host); }
    void NoteFailed(const std::string& host) { m_Failed.insert(host); }

    // The resolver of the cycle running on this thread; null outside a cycle.
    static CycleHostResolver* Current();

private:
    platform::HostResolver& m_Replaced;
    CycleHostResolver* m_pOuter;
    std::set<std::string> m_Failed;
};

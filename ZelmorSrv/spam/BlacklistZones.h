#pragma once
// The DNS blacklist zones of one spam check run: the self-test that leaves out
// a zone answering for an address no list can hold, and the queries for the
// header addresses of one mail.
//
// A name under a zone is asked as an A query of exactly that name (no search
// list, no hosts file). Lists answer a listing with an address of 127.0.0.0/8
// (127.0.0.2 and up by convention) but answer errors with addresses too: a
// refused, rate-limited or mistyped query gets an address of
// 127.255.255.0/24 (Spamhaus: .252 typing error, .254 query through a public
// resolver, .255 too many queries), and a resolver that rewrites "no such
// name" answers with an address of its own. So an answer is a listing only
// when every address in it lies in 127.0.0.0/8 and none is 127.0.0.0,
// 127.0.0.1 (no list may hold it: it is the answer of a list refusing the
// query) or in 127.255.255.0/24. Any other answer is an error: the zone is
// left out for the rest of the run (logged once) and none of its answers of
// that round counts. So is a zone whose server fails or refuses a query
// (SERVFAIL, REFUSED, or no server to ask), in the self-test as in a mail's
// queries: it can judge no mail. Only "no such name" means not listed.
//
// The queries of one mail (its addresses against every usable zone) go out
// together and are waited for together, so a mail costs one round of DNS
// waiting. A zone whose server does not answer within the resolver's time
// limit (in the self-test or in a mail's queries) is left out and not asked
// again until its back-off has passed (ZoneBackOff.h).
//
// Hostile input: the header addresses come from received mail; only valid
// dotted addresses reach this class (ExtractIPv4Addresses), at most
// kMaxQueriedAddresses of a mail are asked, and the answers are only counted.
//
// Threads: the service thread; the waits pump its event loop. Once the loop
// is asked to quit, a wait ends at once and throws ktException (text 5020).

#include "ZelmorSrv/spam/ZoneBackOff.h"
#include "config/ConfigRecords.h"
#include "platform/dns/DnsResolver.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class BlacklistZones {
public:
    using Log = std::function<void(const std::string&)>;

    // Of a mail's header addresses, at most this many are asked.
    static constexpr std::size_t kMaxQueriedAddresses = 25;

    struct Listing {
        std::string address;
        std::string zone;
    };

    // Runs the self-test of the zones of `zones` that `backOff` does not
    // hold back (all at once) through the thread's resolver
    // (platform::DnsResolver::ForThisThread) and logs each zone left out.
    BlacklistZones(const std::vector<Spamserver_Properties>& zones, ZoneBackOff& backOff, Log log);

    // Whether the addresses of an answer are a listing (see above);
    // network byte order.
    static bool IsListing(const std::vector<platform::ARecord>& records);

    // The addresses of `headerAddresses` that are asked, in order: those that
    // contain none of "192.168.", "127.0.0." and "0.0.0.0", at most
    // kMaxQueriedAddresses.
    static std::vector<std::string> QueriedAddresses(const std::vector<std::string>& headerAddresses);

    // The first listing of the queried addresses of `headerAddresses` (in
    // their order, each against the usable zones in order); none when no
    // zone lists any.
    std::optional<Listing> FindListing(const std::vector<std::string>& headerAddresses);

    // The zones in use, in configured order.
    const std::vector<std::string>& Usable() const { return m_Usable; }

private:
    struct Query {
        Query(std::string zoneName, std::string queried) : zone(std::move(zoneName)), address(std::move(queried)) {}
        std::string zone;
        std::string address; // empty for the self-test
        platform::DnsStatus status = platform::DnsStatus::Failed;
        bool listed = false;
        std::string error; // the first address of an error answer
    };

    // Sends every query at once and waits for all answers.
    void AskAll(std::vector<Query>& queries);
    // Notes in the back-off whether the zone of `query` answered; true
    // (logged) when it did not.
    bool Silent(const Query& query);
    // True (logged) when the server of the zone of `query` failed or refused it.
    bool Failed(const Query& query);
    // Leaves out the zones that did not answer in time, failed, or answered
    // with an error (logged once each).
    void DropFailedZones(const std::vector<Query>& queries);

    ZoneBackOff& m_BackOff;
    Log m_Log;
    std::vector<std::string> m_Usable;
};

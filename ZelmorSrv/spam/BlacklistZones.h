#pragma once
// The DNS blacklist zones of one spam check run: the self-test that leaves out
// a zone answering for an address no list can hold, and the queries for the
// header addresses of one mail.
//
// A name under a zone is asked as an A query of exactly that name (no search
// list, no hosts file); any address in the answer means listed, every failure
// means not listed. The queries of one mail (its addresses against every
// usable zone) go out together and are waited for together, so a mail costs
// one round of DNS waiting. A zone whose server does not answer within the
// resolver's time limit (in the self-test or in a mail's queries) is left out
// for the rest of the run: it costs its time limit once per run, not once per
// mail.
//
// Hostile input: the header addresses come from received mail; only valid
// dotted addresses reach this class (ExtractIPv4Addresses), at most
// kMaxQueriedAddresses of a mail are asked, and the answers are only counted.
//
// Threads: the service thread; the waits pump its event loop. Once the loop
// is asked to quit, a wait ends at once and throws ktException (text 5020).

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

    // Runs the self-test of `zones` (all at once) through the thread's
    // resolver (platform::DnsResolver::ForThisThread) and logs each zone left
    // out.
    BlacklistZones(const std::vector<Spamserver_Properties>& zones, Log log);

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
        std::string zone;
        std::string address; // empty for the self-test
        platform::DnsStatus status = platform::DnsStatus::Failed;
        bool listed = false;
    };

    // Sends every query at once and waits for all answers.
    void AskAll(std::vector<Query>& queries);
    // Leaves out the zones that did not answer in time (logged once each).
    void DropSilentZones(const std::vector<Query>& queries);

    Log m_Log;
    std::vector<std::string> m_Usable;
};

/*
 * Decides which DNS blacklist zones a run may use, and asks them about a mail's header addresses.
 * The constructor sends one self-test query to each zone the back-off does not hold back. It keeps
 * only the zones that answer a private address with something other than an address, a time-out or
 * a failure. FindListing asks each distinct queried address against every usable zone in one
 * batch. AskAll sends a batch through the thread's resolver and pumps the event loop until every
 * callback has filled its Query. Silent, Failed and DropFailedZones turn time-outs, server
 * failures and error answers into back-off notes, log lines and removals from m_Usable.
 */
#include "ZelmorSrv/spam/BlacklistZones.h"

#include "common/ktAddressExtraction.h"
#include "common/ktException.h"
#include "common/ktFormat.h"
#include "platform/eventloop/EventLoop.h"

#include <algorithm>
#include <arpa/inet.h>
#include <string_view>

namespace {

// The reversed form of 192.168.1.1: a private address no zone may list.
constexpr std::string_view kSelfTestName = "1.1.168.192.";

// Addresses holding one of these are never asked.
constexpr std::string_view kSkipped[] = {"192.168.", "127.0.0.", "0.0.0.0"};

bool Skipped(const std::string& address)
{
    return std::any_of(std::begin(kSkipped), std::end(kSkipped),
                       [&](std::string_view part) { return address.find(part) != std::string::npos; });
}

// Answers of 127.0.0.0/8 that are no listing: 127.0.0.0 and 127.0.0.1, and
// the error range 127.255.255.0/24.
constexpr std::uint32_t kLoopbackNet = 0x7F000000;
constexpr std::uint32_t kLoopbackMask = 0xFF000000;
constexpr std::uint32_t kLastNoListing = 0x7F000001;
constexpr std::uint32_t kErrorNet = 0x7FFFFF00;
constexpr std::uint32_t kErrorMask = 0xFFFFFF00;

bool IsListingAddress(std::uint32_t networkOrder)
{
    const std::uint32_t address = ntohl(networkOrder);
    return (address & kLoopbackMask) == kLoopbackNet && address > kLastNoListing && (address & kErrorMask) != kErrorNet;
}

// Returns end() when every record is a listing address, which includes an empty vector. That is
// why IsListing checks for emptiness itself.
std::vector<platform::ARecord>::const_iterator FirstNoListing(const std::vector<platform::ARecord>& records)
{
    return std::find_if_not(records.begin(), records.end(),
                            [](const platform::ARecord& record) { return IsListingAddress(record.address); });
}

std::string DottedText(std::uint32_t networkOrder)
{
    const std::uint32_t address = ntohl(networkOrder);
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

constexpr platform::Millis kMillisPerMinute = 60 * 1000;

platform::Millis Now()
{
    return platform::EventLoop::ForThisThread().GetClock().Now();
}

} // namespace

// The back-off is held by reference, so it must outlive this object. Zones it holds back are
// neither tested nor usable for this run.
BlacklistZones::BlacklistZones(const std::vector<Spamserver_Properties>& zones, ZoneBackOff& backOff, Log log)
    : m_BackOff(backOff), m_Log(std::move(log))
{
    std::vector<Query> queries;
    queries.reserve(zones.size());
    const platform::Millis now = Now();
    for (const Spamserver_Properties& zone : zones)
        if (!m_BackOff.Waiting(zone.ZoneName, now))
            queries.emplace_back(zone.ZoneName, "");
    AskAll(queries);
    for (const Query& query : queries) {
        if (Silent(query) || Failed(query))
            continue;
        // No list can hold the self-test name, so an Ok answer (any address at all) marks the zone
        // as answering wrongly. Any other status that is neither a time-out nor a failure, such as
        // NotFound, makes the zone usable.
        if (query.status == platform::DnsStatus::Ok)
            m_Log(FormatResourceString(TextId::ZoneFailedTest, query.zone.c_str()));
        else
            m_Usable.push_back(query.zone);
    }
}

bool BlacklistZones::IsListing(const std::vector<platform::ARecord>& records)
{
    return !records.empty() && FirstNoListing(records) == records.end();
}

std::vector<std::string> BlacklistZones::QueriedAddresses(const std::vector<std::string>& headerAddresses)
{
    std::vector<std::string> queried;
    for (const std::string& address : headerAddresses) {
        // The cap counts kept addresses, not inspected ones. Up to kMaxQueriedAddresses askable
        // addresses are taken however many skipped ones come before them.
        if (queried.size() == kMaxQueriedAddresses)
            break;
        if (!Skipped(address))
            queried.push_back(address);
    }
    return queried;
}

std::optional<BlacklistZones::Listing> BlacklistZones::FindListing(const std::vector<std::string>& headerAddresses)
{
    std::vector<std::string> addresses = QueriedAddresses(headerAddresses);
    // An address written twice is asked once: its answer is the same.
    std::vector<std::string> once;
    // `addresses` is not read after this loop, so moving its elements out is harmless. The linear
    // search keeps first-seen order.
    for (std::string& address : addresses)
        if (std::find(once.begin(), once.end(), address) == once.end())
            once.push_back(std::move(address));
    std::vector<Query> queries;
    // Address-major order: the first listed query found below follows header order first, then
    // zone order.
    for (const std::string& address : once)
        for (const std::string& zone : m_Usable)
            queries.emplace_back(zone, address);
    // With no usable zone or no askable address, nothing is sent and no wait happens.
    if (queries.empty())
        return std::nullopt;
    AskAll(queries);
    DropFailedZones(queries);
    // A zone dropped in this round may still have a query marked listed. The membership check
    // discards that query, so an error answer from a zone cancels all of its listings of the
    // round.
    for (const Query& query : queries)
        if (query.listed && std::find(m_Usable.begin(), m_Usable.end(), query.zone) != m_Usable.end())
            return Listing{query.address, query.zone};
    return std::nullopt;
}

void BlacklistZones::AskAll(std::vector<Query>& queries)
{
    platform::DnsResolver& resolver = platform::DnsResolver::ForThisThread();
    // The callbacks capture `open` and elements of `queries` by reference, so the vector must not
    // reallocate before the wait below ends. The request handles are held in `requests` for as
    // long as the wait lasts.
    std::size_t open = queries.size();
    std::vector<platform::DnsRequest> requests;
    requests.reserve(queries.size());
    for (Query& query : queries) {
        // Example: the self-test of zone "bl.example" asks "1.1.168.192.bl.example".
        const std::string name =
            (query.address.empty() ? std::string(kSelfTestName) : ReverseIPv4(query.address) + ".") + query.zone;
        requests.push_back(resolver.QueryA(name, [&query, &open](const platform::ARecords& answer) {
            // An Ok answer without records is recorded as NotFound, so it means "not listed".
            query.status = answer.records.empty() && answer.error.code == platform::DnsStatus::Ok
                               ? platform::DnsStatus::NotFound
                               : answer.error.code;
            if (query.status == platform::DnsStatus::Ok) {
                const auto error = FirstNoListing(answer.records);
                // A query counts as listed only when every record is a listing address. Otherwise
                // `error` keeps the first offending address in dotted form for the log line in
                // DropFailedZones.
                query.listed = error == answer.records.end();
                if (!query.listed)
                    query.error = DottedText(error->address);
            }
            --open;
        }));
    }
    // Each request ends at its time limit at the latest; a quit request ends the wait at once.
    platform::EventLoop& loop = platform::EventLoop::ForThisThread();
    // The loop ends normally when `open` reaches zero, and ends early when the loop is quitting.
    while (open > 0 && !loop.IsQuitting())
        loop.Pump(platform::DnsResolver::kDefaultTimeLimit);
    // Queries still unanswered at this point mean the loop quit, so the whole ask ends with the
    // Stopping exception.
    if (open > 0)
        throw ktException::FromTable(TextId::Stopping);
}

bool BlacklistZones::Silent(const Query& query)
{
    // Any status other than a time-out is reported to the back-off as an answer.
    if (query.status != platform::DnsStatus::TimedOut) {
        m_BackOff.Answered(query.zone);
        return false;
    }
    const platform::Millis wait = m_BackOff.Silent(query.zone, Now());
    // The wait is logged in whole minutes, truncated: 90 000 ms shows as 1.
    m_Log(FormatResourceString(TextId::ZoneSilent, query.zone.c_str(), static_cast<int>(wait / kMillisPerMinute)));
    return true;
}

bool BlacklistZones::Failed(const Query& query)
{
    if (query.status != platform::DnsStatus::Failed)
        return false;
    m_Log(FormatResourceString(TextId::ZoneFailedAnswer, query.zone.c_str()));
    return true;
}

void BlacklistZones::DropFailedZones(const std::vector<Query>& queries)
{
    for (const Query& query : queries) {
        // A zone has one query per address. After its first drop, find fails for it, so its later
        // queries are skipped and the zone is logged and noted only once.
        const auto zone = std::find(m_Usable.begin(), m_Usable.end(), query.zone);
        if (zone == m_Usable.end())
            continue;
        if (Silent(query) || Failed(query)) {
            m_Usable.erase(zone);
        } else if (!query.error.empty()) {
            m_Log(FormatResourceString(TextId::ZoneErrorAnswer, query.zone.c_str(), query.error.c_str()));
            m_Usable.erase(zone);
        }
    }
}

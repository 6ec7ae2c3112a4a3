#include "ZelmorSrv/spam/BlacklistZones.h"

#include "common/ktAddressExtraction.h"
#include "common/ktException.h"
#include "common/ktFormat.h"
#include "platform/eventloop/EventLoop.h"

#include <algorithm>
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

} // namespace

BlacklistZones::BlacklistZones(const std::vector<Spamserver_Properties>& zones, Log log) : m_Log(std::move(log))
{
    std::vector<Query> queries;
    queries.reserve(zones.size());
    for (const Spamserver_Properties& zone : zones)
        queries.push_back({zone.ZoneName, {}});
    AskAll(queries);
    for (const Query& query : queries) {
        if (query.status == platform::DnsStatus::TimedOut)
            m_Log(FormatResourceString(TextId::ZoneSilent, query.zone.c_str()));
        else if (query.listed)
            m_Log(FormatResourceString(TextId::ZoneFailedTest, query.zone.c_str()));
        else
            m_Usable.push_back(query.zone);
    }
}

std::vector<std::string> BlacklistZones::QueriedAddresses(const std::vector<std::string>& headerAddresses)
{
    std::vector<std::string> queried;
    for (const std::string& address : headerAddresses) {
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
    for (std::string& address : addresses)
        if (std::find(once.begin(), once.end(), address) == once.end())
            once.push_back(std::move(address));
    std::vector<Query> queries;
    for (const std::string& address : once)
        for (const std::string& zone : m_Usable)
            queries.push_back({zone, address});
    if (queries.empty())
        return std::nullopt;
    AskAll(queries);
    DropSilentZones(queries);
    for (const Query& query : queries)
        if (query.listed)
            return Listing{query.address, query.zone};
    return std::nullopt;
}

void BlacklistZones::AskAll(std::vector<Query>& queries)
{
    platform::DnsResolver& resolver = platform::DnsResolver::ForThisThread();
    std::size_t open = queries.size();
    std::vector<platform::DnsRequest> requests;
    requests.reserve(queries.size());
    for (Query& query : queries) {
        const std::string name =
            (query.address.empty() ? std::string(kSelfTestName) : ReverseIPv4(query.address) + ".") + query.zone;
        requests.push_back(resolver.QueryA(name, [&query, &open](const platform::ARecords& answer) {
            query.status = answer.error.code;
            query.listed = answer.error.code == platform::DnsStatus::Ok && !answer.records.empty();
            --open;
        }));
    }
    // Each request ends at its time limit at the latest; a quit request ends the wait at once.
    platform::EventLoop& loop = platform::EventLoop::ForThisThread();
    while (open > 0 && !loop.IsQuitting())
        loop.Pump(platform::DnsResolver::kDefaultTimeLimit);
    if (open > 0)
        throw ktException::FromTable(TextId::Stopping);
}

void BlacklistZones::DropSilentZones(const std::vector<Query>& queries)
{
    for (const Query& query : queries) {
        const auto zone = std::find(m_Usable.begin(), m_Usable.end(), query.zone);
        if (query.status == platform::DnsStatus::TimedOut && zone != m_Usable.end()) {
            m_Log(FormatResourceString(TextId::ZoneSilent, query.zone.c_str()));
            m_Usable.erase(zone);
        }
    }
}

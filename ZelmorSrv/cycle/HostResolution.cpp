// Host resolution and the address cache "ipcache.tmp".
//
// ResolveHost asks the system's host look-up first, a DNS query for A records
// second, and the cache last; every address found is cached, and the first
// address cached for a name stays for the service's life. The look-ups wait
// on the thread's event loop, each bounded by the resolver's time limit. A
// name that found no address is not asked again in the same cycle
// (CycleHostResolver), neither by ResolveHost nor by a socket's connect.
//
// Hostile input: DNS answers (bounded by platform/dns) and the cache file,
// which may be damaged or cut short: it is written and read as the other
// state files are (StateFile.h), so a file that fails its checksum gives an
// empty cache (logged once); a file written before files had checksums is
// read as it always was, keeping the entries read before any damage. The
// archive checks every field against the bytes left, and the file is read
// only up to kMaxIpCacheBytes.

#include "ZelmorSrv/cycle/HostResolution.h"

#include "ZelmorSrv/cycle/CMailCycle.h"
#include "ZelmorSrv/cycle/StateFile.h"
#include "common/ktArchive.h"
#include "common/ktException.h"
#include "common/ktFormat.h"
#include "platform/dns/DnsResolver.h"
#include "platform/net/HostResolver.h"

#include <cerrno>
#include <cstring>
#include <exception>

namespace {

constexpr const char* kIpCacheFile = "ipcache.tmp";
constexpr std::int32_t kIpCacheVersion = 1;
// The largest cache file read (a damaged size never makes the load allocate more).
constexpr std::size_t kMaxIpCacheBytes = 16 * 1024 * 1024;
// What the host look-up gives when it has no address.
constexpr const char* kNoAddress = "255.255.255.255";

thread_local CycleHostResolver* currentCycleResolver = nullptr;

} // namespace

CycleHostResolver::CycleHostResolver() : m_Replaced(platform::ThreadResolver()), m_pOuter(currentCycleResolver)
{
    platform::SetThreadResolver(*this);
    currentCycleResolver = this;
}

CycleHostResolver::~CycleHostResolver()
{
    currentCycleResolver = m_pOuter;
    platform::SetThreadResolver(m_Replaced);
}

CycleHostResolver* CycleHostResolver::Current()
{
    return currentCycleResolver;
}

platform::DnsRequest CycleHostResolver::Resolve(const std::string& host, Done done)
{
    if (FailedBefore(host)) {
        done(std::nullopt);
        return {};
    }
    return m_Replaced.Resolve(host, [this, host, done = std::move(done)](std::optional<std::uint32_t> address) {
        if (!address)
            NoteFailed(host);
        done(address);
    });
}

std::string FormatARecordAddress(std::uint32_t address)
{
    unsigned char bytes[4];
    std::memcpy(bytes, &address, sizeof bytes);
    return FormatString("%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
}

std::string LookupARecord(const std::string& name)
{
    try {
        const platform::ARecords found = platform::DnsResolver::ForThisThread().QueryANow(name);
        for (const platform::ARecord& record : found.records)
            if (record.owner == name)
                return FormatARecordAddress(record.address);
    } catch (const std::exception&) { // NOLINT(bugprone-empty-catch): a failed look-up gives no address
    }
    return {};
}

std::string CMailCycle::ResolveHost(const std::string& name)
{
    if (platform::ParseDottedIPv4(name))
        return name;
    CycleHostResolver* cycleResolver = CycleHostResolver::Current();
    if (cycleResolver != nullptr && cycleResolver->FailedBefore(name))
        return GetCachedAddress(name);
    try {
        if (const auto address = platform::ResolveHost(platform::ThreadResolver(), name)) {
            std::string text = FormatARecordAddress(*address);
            if (text != kNoAddress) {
                CacheAddress(name, text);
                return text;
            }
        }
    } catch (const std::exception&) { // NOLINT(bugprone-empty-catch): counts as no answer
    }
    std::string text = LookupARecord(name);
    if (!text.empty()) {
        CacheAddress(name, text);
        return text;
    }
    if (cycleResolver != nullptr)
        cycleResolver->NoteFailed(name);
    return GetCachedAddress(name);
}

std::string CMailCycle::GetCachedAddress(const std::string& name) const
{
    const std::string* address = m_HostCache.Find(name);
    return address != nullptr ? *address : name;
}

void CMailCycle::CacheAddress(const std::string& name, const std::string& address)
{
    m_HostCache.Add(name, address);
}

void CMailCycle::SaveIpCache()
{
    try {
        ktArchive archive = ktArchive::ForStoring();
        archive.WriteInt(kIpCacheVersion);
        archive.WriteInt(static_cast<std::int32_t>(m_HostCache.size()));
        for (const IP_Pair& entry : m_HostCache) {
            archive.WriteText(entry.m_Name);
            archive.WriteText(entry.m_Address);
        }
        if (WriteStateFile(InProgramFolder(kIpCacheFile), archive))
            return;
    } catch (const std::exception&) { // NOLINT(bugprone-empty-catch): logged below
    }
    m_Log.WriteLogLine(FormatResourceString(TextId::FileError, kIpCacheFile));
}

void CMailCycle::LoadIpCache()
{
    ClearIpCache();
    StateFileContent content = ReadStateFile(InProgramFolder(kIpCacheFile), kMaxIpCacheBytes);
    if (!content.archive) {
        // A file that is not there (or may not be opened) is an empty cache.
        if (content.fault != StateFileFault::Missing && content.error != EACCES)
            m_Log.WriteLogLine(FormatResourceString(TextId::FileError, kIpCacheFile));
        return;
    }
    try {
        ktArchive& archive = *content.archive;
        archive.ReadInt(); // the version: every version so far has this layout
        const std::int32_t count = archive.ReadInt();
        for (std::int32_t i = 0; i < count; ++i) {
            std::string name = archive.ReadText();
            std::string address = archive.ReadText();
            CacheAddress(name, address);
        }
    } catch (const ktException&) {
        // Cut short or damaged: the entries read so far stay.
        m_Log.WriteLogLine(FormatResourceString(TextId::FileError, kIpCacheFile));
    }
}

void CMailCycle::ClearIpCache()
{
    m_HostCache.clear();
}

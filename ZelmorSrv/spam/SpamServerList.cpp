/*
 * Downloads the zone list and merges it into the settings. Update fetches the file and calls Merge
 * on a copy of the configured zones. It replaces the stored file and only then swaps in the merged
 * copy. Merge parses the XML, checks each child name with IsHostName, and skips zones already
 * present. It appends new ones until the limit is reached.
 */
#include "ZelmorSrv/spam/SpamServerList.h"

#include "common/HttpGet.h"
#include "common/ktFormat.h"
#include "common/ktText.h"
#include "common/ktXML_Element.h"
#include "config/ListLimits.h"
#include "platform/files/Files.h"

#include <algorithm>

namespace {

// DNS limits for a whole name and for one label.
constexpr std::size_t kMaxHostName = 253;
constexpr std::size_t kMaxLabel = 63;
constexpr unsigned kFileMode = 0644;
constexpr auto kMaxZones = static_cast<std::size_t>(kSpamserversLimit.max);

bool IsLabelCharacter(char c)
{
    // ASCII only; underscores and non-ASCII letters make the name refused.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool IsLabel(std::string_view label)
{
    return !label.empty() && label.size() <= kMaxLabel && label.front() != '-' && label.back() != '-' &&
           std::all_of(label.begin(), label.end(), IsLabelCharacter);
}

} // namespace

bool SpamServerList::IsHostName(std::string_view name)
{
    if (name.empty() || name.size() > kMaxHostName || name.find('.') == std::string_view::npos)
        return false;
    // For the last label `dot` is npos and substr clamps to the end; "a..b" and "a.b." fail on an
    // empty label.
    for (std::size_t start = 0;;) {
        const std::size_t dot = name.find('.', start);
        if (!IsLabel(name.substr(start, dot - start)))
            return false;
        if (dot == std::string_view::npos)
            return true;
        start = dot + 1;
    }
}

SpamServerList::Merged SpamServerList::Merge(std::string_view text, std::vector<Spamserver_Properties>& zones)
{
    Merged merged;
    ktXML_Document document;
    // Text that does not parse yields list false with nothing refused or added.
    if (!document.LoadFromText(text))
        return merged;
    const ktXML_Element* lists = document.FindElement("lists");
    if (lists == nullptr)
        return merged;
    merged.list = true;
    for (const auto& child : lists->GetChildren()) {
        // Refused names are reported lower-cased and trimmed.
        const std::string name = ToLowerAscii(TrimWhiteSpace(child->GetName()));
        if (!IsHostName(name)) {
            merged.refused.push_back(name);
            continue;
        }
        // Configured names are not lower-cased here, so "Zone.Example" configured does not match
        // "zone.example" from the list.
        const bool known = std::any_of(zones.begin(), zones.end(),
                                       [&](const Spamserver_Properties& zone) { return zone.ZoneName == name; });
        if (known)
            continue;
        // Known zones are checked before the limit, so duplicates never count as left out.
        if (zones.size() >= kMaxZones) {
            ++merged.leftOut;
            continue;
        }
        // A name repeated in the list is found as known on its second appearance.
        zones.push_back({name});
        merged.added.push_back(name);
    }
    return merged;
}

std::string SpamServerList::Update(Zelmor_Configuration& settings)
{
    const std::string& host = settings.SpamServerListHost;
    if (host.empty())
        return "no list server is set";
    // No more is taken than the list's loader reads.
    const HttpGetResult fetched = HttpFetch(host, "GET http://" + host + "/" + kFileName, settings.External_source_IP,
                                            settings.UseHTTPProxy, settings.HTTPProxy, settings.HTTPProxyPort,
                                            settings.HTTPProxyuser, settings.HTTPProxypassword, kXmlMaxFileBytes);
    // An oversized reply gets its own message naming the byte limit.
    if (fetched.failure.code == HttpFailure::TooLarge)
        return FormatResourceString(TextId::ZoneListTooLarge, static_cast<unsigned long long>(kXmlMaxFileBytes));
    if (!fetched.failure)
        return FormatResourceString(TextId::ZoneListNotDownloaded, fetched.failure.text.c_str(), fetched.status);
    // The settings change only after the file is written, so a failed write leaves the zone list
    // untouched.
    std::vector<Spamserver_Properties> zones = settings.Spamservers;
    const Merged merged = Merge(fetched.body, zones);
    if (!merged.list)
        return "the download is not a list of zones";
    if (const platform::ReplaceResult kept =
            platform::ReplaceFileAtomically(settings.ProgramFolder() + kFileName, fetched.body, kFileMode);
        !kept)
        return kept.text;
    settings.Spamservers = std::move(zones);
    // The count is reported after the merged zones are already stored.
    if (merged.leftOut > 0)
        return FormatResourceString(TextId::ZonesLeftOut, static_cast<int>(merged.leftOut), kSpamserversLimit.max);
    return {};
}

#include "ZelmorAdmin/ServerList.h"

#include "common/ktText.h"

#include <algorithm>

namespace {

constexpr std::string_view kSeparator = " \\ ";

} // namespace

ServerEntry DiscoveredEntry(const std::string& hostName, const std::string& address)
{
    return {hostName + std::string(kSeparator) + address, ServerKind::Discovered};
}

ServerEntry PresetEntry(const std::string& host)
{
    return {"Zelmor" + std::string(kSeparator) + host, ServerKind::Preset};
}

ServerEntry LocalEntry(const std::string& localHostName)
{
    return {localHostName + std::string(kSeparator) + "local", ServerKind::Local};
}

std::optional<std::string> PresetHost(std::string_view commandLine)
{
    constexpr std::string_view blanks = " \t\r\n\f\v";
    const std::size_t first = commandLine.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return std::nullopt;
    const std::size_t last = commandLine.find_last_not_of(blanks);
    // Example: "  srv1 \n" gives first 2 and last 5, so the substring of length 4 is "srv1".
    return std::string(commandLine.substr(first, last - first + 1));
}

std::optional<std::string> EntryHost(const std::string& text)
{
    const std::size_t mark = text.find("\\ ");
    if (mark == std::string::npos)
        return std::nullopt;
    return text.substr(mark + 2);
}

std::optional<std::string> AnsweredHostName(std::string_view datagram)
{
    // The name ends at the first NUL, or takes the whole datagram when there is none; for example,
    // "srv1\0junk" gives "srv1".
    const std::string_view name = datagram.substr(0, datagram.find('\0'));
    if (name.empty() || name.size() > kMaxHostName)
        return std::nullopt;
    // Only bytes 33 to 126 pass, so a single space, control byte or byte above 127 rejects the
    // whole answer.
    if (!std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 127; }))
        return std::nullopt;
    return std::string(name);
}

std::optional<std::string> EntryServiceName(const ServerEntry& entry)
{
    switch (entry.kind) {
    case ServerKind::Discovered:
        // For a discovered service, the name is the text before the separator, which is the host
        // name it answered with and never its address.
        return entry.text.substr(0, entry.text.find(kSeparator));
    case ServerKind::Preset:
        return EntryHost(entry.text);
    case ServerKind::Local:
        break;
    }
    return std::nullopt;
}

bool AnswerListed(const std::vector<std::string>& entries, const std::string& hostName, const std::string& address)
{
    // A full list counts as already listed, so the caller adds nothing more; this is where
    // kMaxEntries is enforced.
    if (entries.size() >= kMaxEntries)
        return true;
    return std::any_of(entries.begin(), entries.end(), [&](const std::string& entry) {
        const std::size_t separator = entry.find(kSeparator);
        if (separator == std::string::npos || !EqualsNoCase(std::string_view(entry).substr(0, separator), hostName))
            return false;
        const std::string_view host = std::string_view(entry).substr(separator + kSeparator.size());
        // An entry whose host is "local" matches any address, so an answer from the local service
        // under its own name adds no second entry.
        return host == address || host == "local";
    });
}

#pragma once
// The entries of the main window's server list and what is read back from
// them. An entry is a text "<name> \ <host>" and a kind:
//   a discovered service:  its host name, " \ ", the address it answered from;
//   the command-line host: "Zelmor \ " and the host;
//   the local service:     the local host name and " \ local".
// The kind, not the text, tells how an entry is reached, so a command-line
// host such as "localhost" is reached over TCP like any other host.
//
// Hostile input: discovery answers come from anyone on the network. A host
// name is taken up to its first NUL, must be 1 to kMaxHostName bytes of
// printable ASCII, and the list takes at most kMaxEntries entries.
// Threads: any.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class ServerKind { Discovered, Preset, Local };

struct ServerEntry {
    std::string text;
    ServerKind kind = ServerKind::Discovered;
};

inline constexpr std::size_t kMaxHostName = 255;
inline constexpr std::size_t kMaxEntries = 256;

ServerEntry DiscoveredEntry(const std::string& hostName, const std::string& address);
ServerEntry PresetEntry(const std::string& host);
ServerEntry LocalEntry(const std::string& localHostName);

// The command line as the preset host: white space removed at both ends;
// nothing when that leaves nothing.
std::optional<std::string> PresetHost(std::string_view commandLine);

// The host to connect to: the text behind the first "\ "; nothing without one.
std::optional<std::string> EntryHost(const std::string& text);

// The name under which the certificate of an entry's service is trusted:
// the host name a discovered service answered with (not its address, which
// anyone on the network may take), the command-line host as given; nothing
// for the local service.
std::optional<std::string> EntryServiceName(const ServerEntry& entry);

// The host name of a discovery answer, or nothing when it is unusable.
std::optional<std::string> AnsweredHostName(std::string_view datagram);

// Whether an answer of `hostName` from `address` is listed already: an entry
// of the list holds that name (compared without regard to case) with that
// address or as the local service, or the list is full. Two answers with one
// name from two addresses are two entries: one of them may be posing as the
// other, and the administrator must see both.
bool AnswerListed(const std::vector<std::string>& entries, const std::string& hostName, const std::string& address);

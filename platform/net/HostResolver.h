#pragma once
// Resolution of host names to IPv4 addresses for the sockets.
//
// Each thread has a replaceable resolver (SetThreadResolver); by default names
// go to the thread's DnsResolver (platform/dns) in the system's look-up order,
// answered through the thread's event loop. Tests put a table in its place,
// so no test sends a DNS query of its own making.

#include "platform/dns/DnsResolver.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace platform {

class HostResolver {
public:
    // The IPv4 address in network byte order, or nothing when the name cannot
    // be resolved (unknown, or no answer within the resolver's time limit).
    using Done = std::function<void(std::optional<std::uint32_t> address)>;

    virtual ~HostResolver() = default;

    // Starts resolving the name `host`. `done` runs once on this thread: before
    // Resolve returns when the answer is known at once, or later from the
    // thread's event loop; never once the returned request is destroyed.
    [[nodiscard]] virtual DnsRequest Resolve(const std::string& host, Done done) = 0;
};

// A resolver that knows its answers at once (tables in tests).
class ImmediateHostResolver : public HostResolver {
public:
    virtual std::optional<std::uint32_t> ResolveIPv4(const std::string& host) = 0;
    DnsRequest Resolve(const std::string& host, Done done) final;
};

// Names through the calling thread's DnsResolver: the first IPv4 address.
class SystemHostResolver final : public HostResolver {
public:
    DnsRequest Resolve(const std::string& host, Done done) override;
};

// The process's system resolver.
HostResolver& SystemResolver();

// The resolver of the sockets on the calling thread (default: SystemResolver).
HostResolver& ThreadResolver();
// Replaces it for this thread; the resolver must outlive its use.
void SetThreadResolver(HostResolver& resolver);

// `host` as a dotted IPv4 address (network byte order), or nothing when it is not one.
std::optional<std::uint32_t> ParseDottedIPv4(const std::string& host);

// A dotted IPv4 address directly; a name through `resolver`, waiting for the
// answer while pumping the thread's event loop. Once the loop is asked to
// quit, the wait ends at once with nothing.
std::optional<std::uint32_t> ResolveHost(HostResolver& resolver, const std::string& host);

} // namespace platform

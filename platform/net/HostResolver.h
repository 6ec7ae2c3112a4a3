#pragma once
// Resolution of host names to IPv4 addresses for the sockets.
//
// The resolver is a replaceable object per thread (EventLoop::SetResolver), so
// tests answer names themselves and no test sends a DNS query.

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

class HostResolver {
public:
    virtual ~HostResolver() = default;
    // The IPv4 address of `host` (a dotted address or a name) in network byte
    // order, or nothing when it cannot be resolved.
    virtual std::optional<std::uint32_t> ResolveIPv4(const std::string& host) = 0;
};

// Names through getaddrinfo (AF_INET), blocking.
class SystemHostResolver final : public HostResolver {
public:
    std::optional<std::uint32_t> ResolveIPv4(const std::string& host) override;
};

// The process's system resolver.
HostResolver& SystemResolver();

// A dotted IPv4 address directly; anything else through `resolver`.
std::optional<std::uint32_t> ResolveHost(HostResolver& resolver, const std::string& host);

} // namespace platform

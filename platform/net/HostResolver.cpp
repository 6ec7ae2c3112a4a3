#include "platform/net/HostResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

namespace platform {

std::optional<std::uint32_t> SystemHostResolver::ResolveIPv4(const std::string& host)
{
    if (host.empty())
        return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return std::nullopt;
    const std::uint32_t result = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return result;
}

std::optional<std::uint32_t> ResolveHost(HostResolver& resolver, const std::string& host)
{
    in_addr address{};
    if (inet_pton(AF_INET, host.c_str(), &address) == 1)
        return address.s_addr;
    return resolver.ResolveIPv4(host);
}

HostResolver& SystemResolver()
{
    static SystemHostResolver resolver;
    return resolver;
}

} // namespace platform

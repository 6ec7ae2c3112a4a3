/*
 * Maps host names to IPv4 addresses through a resolver chosen per thread. The resolver is the
 * thread-local pointer set by SetThreadResolver, else the process-wide SystemHostResolver, which
 * takes the first address the thread's DnsResolver finds. ImmediateHostResolver answers from
 * ResolveIPv4 inside Resolve itself. ResolveHost turns the callback into a blocking call by
 * pumping the thread's event loop until an answer or a quit request arrives.
 */
#include "platform/net/HostResolver.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace platform {
namespace {

thread_local HostResolver* threadResolver = nullptr;

} // namespace

DnsRequest ImmediateHostResolver::Resolve(const std::string& host, Done done)
{
    done(ResolveIPv4(host));
    // done has already run, so the returned empty request has nothing left to cancel.
    return {};
}

DnsRequest SystemHostResolver::Resolve(const std::string& host, Done done)
{
    return DnsResolver::ForThisThread().LookUpHost(host, [done = std::move(done)](const HostAddresses& found) {
        if (found.addresses.empty())
            done(std::nullopt);
        else
            done(found.addresses.front());
    });
}

HostResolver& SystemResolver()
{
    static SystemHostResolver resolver;
    return resolver;
}

HostResolver& ThreadResolver()
{
    return threadResolver != nullptr ? *threadResolver : SystemResolver();
}

void SetThreadResolver(HostResolver& resolver)
{
    threadResolver = &resolver;
}

std::optional<std::uint32_t> ParseDottedIPv4(const std::string& host)
{
    in_addr address{};
    if (inet_pton(AF_INET, host.c_str(), &address) == 1)
        return address.s_addr;
    return std::nullopt;
}

std::optional<std::uint32_t> ResolveHost(HostResolver& resolver, const std::string& host)
{
    // Address literals skip the resolver entirely, so they work even when no look-up is possible.
    if (const auto dotted = ParseDottedIPv4(host))
        return dotted;
    if (host.empty())
        return std::nullopt;
    // Kept apart from result because a failed look-up answers with nothing and must still end the
    // wait.
    bool answered = false;
    std::optional<std::uint32_t> result;
    // Declared after answered and result, so it is destroyed before them and the callback can
    // never write to dead locals.
    const DnsRequest request = resolver.Resolve(host, [&](std::optional<std::uint32_t> address) {
        answered = true;
        result = address;
    });
    EventLoop& loop = EventLoop::ForThisThread();
    // The resolver's time limit ends the wait at the latest; a quit request at once.
    while (!answered && !loop.IsQuitting())
        loop.Pump(DnsResolver::kDefaultTimeLimit);
    return result;
}

} // namespace platform

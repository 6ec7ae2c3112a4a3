/*
 * Decides which IPv4 peers may hand mail to the listener: the loopback range, plus one address
 * kept for the configured server name. A timer started in the constructor runs Resolve from the
 * event loop, repeating every kRefreshMillis. Allows also runs Resolve when a refused peer knocks
 * and the last look-up is at least kRecheckMillis old.
 */
#include "ZelmorSrv/relay/SmtpListenerPeers.h"

#include "common/ktFormat.h"
#include "platform/net/HostResolver.h"

#include <arpa/inet.h>

namespace {

constexpr std::uint32_t kLoopbackNet = 127;

bool IsLoopback(std::uint32_t address)
{
    return ntohl(address) >> 24 == kLoopbackNet;
}

} // namespace

SmtpListenerPeers::SmtpListenerPeers(ServerName serverName, Log log)
    : m_ServerName(std::move(serverName)), m_Log(std::move(log))
{
    m_RefreshTimer = platform::EventLoop::ForThisThread().StartTimer(
        0, [this] { Resolve(); }, kRefreshMillis);
}

bool SmtpListenerPeers::Allows(const std::string& address)
{
    const std::optional<std::uint32_t> peer = platform::ParseDottedIPv4(address);
    if (!peer)
        return false;
    if (IsLoopback(*peer) || peer == m_Address)
        return true;
    // While the last look-up is younger than kRecheckMillis, a refusal stands without asking
    // again.
    if (platform::EventLoop::ForThisThread().GetClock().Now() - m_LastLookup < kRecheckMillis)
        return false;
    Resolve();
    return peer == m_Address; // an answer known at once counts now
}

std::string SmtpListenerPeers::ServerAddress() const
{
    if (!m_Address)
        return {};
    char text[INET_ADDRSTRLEN] = {};
    const in_addr address{*m_Address};
    return inet_ntop(AF_INET, &address, text, sizeof text) != nullptr ? text : "";
}

void SmtpListenerPeers::Resolve()
{
    m_LastLookup = platform::EventLoop::ForThisThread().GetClock().Now();
    const std::string name = m_ServerName ? m_ServerName() : std::string();
    if (name.empty()) {
        // Cancelling keeps a late answer for an older name from overwriting the state set here.
        m_Request.Cancel();
        m_Name.clear();
        m_Address.reset();
        return;
    }
    if (const std::optional<std::uint32_t> dotted = platform::ParseDottedIPv4(name)) {
        m_Request.Cancel();
        Resolved(name, dotted);
        return;
    }
    // The answer may come before Resolve returns.
    m_Request = platform::ThreadResolver().Resolve(
        name, [this, name](std::optional<std::uint32_t> address) { Resolved(name, address); });
}

void SmtpListenerPeers::Resolved(const std::string& name, std::optional<std::uint32_t> address)
{
    if (address) {
        m_Name = name;
        m_Address = address;
        m_NameLoggedUnresolved.clear();
        return;
    }
    // A failed look-up keeps the address of the same name, but a new name starts with none.
    if (name != m_Name) {
        m_Name = name;
        m_Address.reset();
    }
    // Logs each name only once, because a successful answer clears m_NameLoggedUnresolved.
    if (m_NameLoggedUnresolved != name) {
        m_NameLoggedUnresolved = name;
        m_Log(FormatResourceString(TextId::RelayListenerServerUnresolved, name.c_str(),
                                   m_Address ? ServerAddress().c_str() : "none"));
    }
}

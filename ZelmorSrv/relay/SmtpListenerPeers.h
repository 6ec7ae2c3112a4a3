#pragma once
// The peers that may hand mail to the relay's SMTP listener: this machine
// (every loopback address, 127.0.0.0/8) and the company's mail server, the
// host that delivery sends to. Anyone else would send mail to any domain
// through the provider's account.
//
// The company server's name (a dotted address or a host name) is asked for
// when the listener opens and resolved through the thread's resolver without
// waiting, then again every kRefreshMillis, and at once when a refused peer
// knocks and the last answer is older than kRecheckMillis (the server moved:
// its next try gets in). A host name counts with the first IPv4 address it
// resolves to. Until the first answer only this machine is let in; an answer
// without an address keeps the address the same name had (a DNS outage does
// not stop the company's mail), while a new name starts from none.
//
// Threads: the thread of its event loop only.

#include "platform/dns/DnsResolver.h"
#include "platform/eventloop/EventLoop.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class SmtpListenerPeers {
public:
    // The company server's name as the settings hold it now; "" for none.
    using ServerName = std::function<std::string()>;
    // Takes a line for the log.
    using Log = std::function<void(const std::string& line)>;

    static constexpr platform::Millis kRefreshMillis = 5 * 60 * 1000;
    static constexpr platform::Millis kRecheckMillis = 30 * 1000;

    // An empty `serverName` lets in this machine only. The first look-up
    // runs from the loop, once the owner is set up. A name that finds no
    // address is logged through `log`, once until it finds one.
    SmtpListenerPeers(ServerName serverName, Log log);

    // True when the peer at the dotted IPv4 `address` may hand over mail.
    // A refused one starts a new look-up when the last is old enough.
    bool Allows(const std::string& address);
    // The company server's address as dotted text; "" while none is known.
    std::string ServerAddress() const;

private:
    void Resolve();
    void Resolved(const std::string& name, std::optional<std::uint32_t> address);

    ServerName m_ServerName;
    Log m_Log;
    // The name of the last answer and its address (network byte order).
    std::string m_Name;
    std::optional<std::uint32_t> m_Address;
    std::string m_NameLoggedUnresolved;
    platform::Millis m_LastLookup = 0;
    platform::DnsRequest m_Request;
    platform::Timer m_RefreshTimer;
};

#include "config/Zelmor_Configuration.h"

#include "common/ktUtil.h"

#include <arpa/inet.h>
#include <cstdio>
#include <netdb.h>
#include <netinet/in.h>

namespace {

void WriteWarningToStderr(const std::string& text)
{
    std::fprintf(stderr, "Warning: %s\n", text.c_str());
}

// Frees the answer of getaddrinfo.
struct AddressInfoDeleter {
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

} // namespace

Zelmor_Configuration::Zelmor_Configuration() : m_WarningSink(WriteWarningToStderr)
{
    Enable_Header.fill(true);
}

void Zelmor_Configuration::ClearAccounts()
{
    Accounts.clear();
}

void Zelmor_Configuration::ClearSchedule()
{
    ScheduleTimes.clear();
}

void Zelmor_Configuration::ClearSpamservers()
{
    Spamservers.clear();
}

void Zelmor_Configuration::ClearRules()
{
    Rules.clear();
}

void Zelmor_Configuration::ClearWhitelistWords()
{
    Whitelist.Clear();
}

void Zelmor_Configuration::ClearBlacklistWords()
{
    Blacklist.Clear();
}

void Zelmor_Configuration::ClearExchangedDomains()
{
    Exchanged_Domains.clear();
}

void Zelmor_Configuration::ClearVestralForwards()
{
    VestralForwards.clear();
}

void Zelmor_Configuration::ClearReplacements()
{
    FromReplacements.clear();
}

void Zelmor_Configuration::ListLocalAddresses()
{
    LocalAddresses.assign({"Default", "Automatic"});
    const std::string host = GetLocalHostName();
    if (host.empty())
        return;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answer = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &answer) != 0)
        return;
    std::unique_ptr<addrinfo, AddressInfoDeleter> owner(answer);
    bool first = true;
    for (const addrinfo* entry = answer; entry; entry = entry->ai_next) {
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        char text[INET_ADDRSTRLEN] = {};
        if (!inet_ntop(AF_INET, &address->sin_addr, text, sizeof text))
            continue;
        LocalAddresses.emplace_back(text);
        if (first) {
            if (AutoExternalAddress.empty())
                AutoExternalAddress = text;
            if (AutoInternalAddress.empty())
                AutoInternalAddress = text;
            first = false;
        }
    }
}

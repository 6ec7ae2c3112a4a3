/*
 * Gives the settings object its defaults, empties its record lists, builds the list of local
 * addresses and chooses the HELO name. The constructor walks the settings table, and
 * ListLocalAddresses uses the address source that the constructor installs unless it is replaced.
 */
#include "config/Zelmor_Configuration.h"

#include "common/ktText.h"

#include "config/SettingsTable.h"

#include "message/MessageStore.h"

#include "platform/net/InterfaceAddresses.h"

#include <cstdio>

namespace {

void WriteWarningToStderr(const std::string& text)
{
    // The text is passed as the argument of %s, so a percent sign in a warning is printed as it
    // stands.
    std::fprintf(stderr, "Warning: %s\n", text.c_str());
}

} // namespace

Zelmor_Configuration::Zelmor_Configuration()
    : m_WarningSink(WriteWarningToStderr), m_AddressSource(platform::ListIPv4InterfaceAddresses)
{
    for (const SettingRow& row : kSettingsTable) {
        VisitSetting(row, *this, [&](auto& member) {
            using Member = std::remove_reference_t<decltype(member)>;
            // Text members keep their empty value; only numbers and flags take the row's number,
            // cast to the member's type.
            if constexpr (!std::is_same_v<Member, std::string>)
                member = static_cast<Member>(row.fallback.number);
        });
    }
}

const std::string& Zelmor_Configuration::ProgramFolder() const
{
    return TheMessageStore().Folder();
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
    const std::vector<std::string> addresses = m_AddressSource();
    for (const std::string& address : addresses)
        LocalAddresses.push_back(address);
    if (!addresses.empty()) {
        if (AutoExternalAddress.empty())
            AutoExternalAddress = addresses.front();
        if (AutoInternalAddress.empty())
            AutoInternalAddress = addresses.front();
    }
}

std::string HeloName(const Zelmor_Configuration& settings)
{
    // A HELO_Domain of only whitespace counts as empty; any other value is returned untrimmed.
    return TrimWhiteSpace(settings.HELO_Domain).empty() ? std::string(kDefaultHeloDomain) : settings.HELO_Domain;
}

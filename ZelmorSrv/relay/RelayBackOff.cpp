/*
 * Decides whether the relay gate may try again. Failed records the time and the relay settings of
 * a send that left mail behind, Due compares the clock and the current settings with that record,
 * and Succeeded clears it.
 */
#include "ZelmorSrv/relay/RelayBackOff.h"

#include "config/SettingsTable.h"

#include <algorithm>
#include <string_view>
#include <type_traits>
#include <utility>

namespace {

constexpr std::string_view kRelaySection = "Send";

// The values of every relay setting, in table order.
std::vector<std::string> RelaySettings(const Zelmor_Configuration& settings)
{
    std::vector<std::string> values;
    for (const SettingRow& row : kSettingsTable) {
        if (row.section != kRelaySection)
            continue;
        VisitMember(row.member, settings, [&values](const auto& member) {
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(member)>, std::string>)
                values.push_back(member);
            else
                values.push_back(std::to_string(member));
        });
    }
    return values;
}

} // namespace

bool RelayBackOff::Due(std::time_t now, const Zelmor_Configuration& settings) const
{
    // Due when nothing is being waited out, when the clock went back, or when the wait has run
    // out; inside the wait, only changed settings allow a try.
    if (m_Wait == 0 || now < m_LastFailure || now >= m_LastFailure + m_Wait)
        return true;
    return RelaySettings(settings) != m_FailedWith;
}

void RelayBackOff::Failed(std::time_t now, const Zelmor_Configuration& settings)
{
    std::vector<std::string> current = RelaySettings(settings);
    // Restarts at kFirstWait after a success or with changed settings, otherwise doubles: 2, 4, 8,
    // … 256, then min(512, 300) gives 300, where it stays.
    m_Wait = m_Wait == 0 || current != m_FailedWith ? kFirstWait : std::min(m_Wait * 2, kLongestWait);
    m_LastFailure = now;
    m_FailedWith = std::move(current);
}

void RelayBackOff::Succeeded()
{
    m_Wait = 0;
    m_FailedWith.clear();
}

/*
 * Implements the Connection page rules over a copy of the phone-book entries, sorted without
 * regard to case.
 */
#include "configui/connection/ConnectionPageRules.h"

#include "common/ktText.h"
#include "platform/ui/ListBox.h"

#include <algorithm>

ConnectionPageRules::ConnectionPageRules(std::vector<std::string> dialupEntries) : m_Entries(std::move(dialupEntries))
{
    // stable_sort keeps entries that differ only in case in their given order.
    std::stable_sort(m_Entries.begin(), m_Entries.end(), platform::ui::LessIgnoringCase);
}

int ConnectionPageRules::EntryToSelect(const std::string& connection) const
{
    for (std::size_t i = 0; i < m_Entries.size(); ++i)
        if (m_Entries[i].size() >= connection.size() &&
            EqualsNoCase(std::string_view(m_Entries[i]).substr(0, connection.size()), connection))
            return static_cast<int>(i);
    return -1;
}

ConnectionEnables ConnectionPageRules::Enables(const ConnectionChoices& shown) const
{
    ConnectionEnables enables;
    enables.mode = CanDial();
    enables.dialup = CanDial() && shown.radio == 1;
    enables.triggerAny = enables.dialup && shown.triggerEach;
    enables.httpProxy = shown.httpProxy;
    enables.ftpProxy = shown.ftpProxy;
    return enables;
}

void ConnectionPageRules::Store(ConnectionPageValues& values, int radio, int selectedEntry) const
{
    // Without entries nothing is written, so the stored choice and name survive.
    if (!CanDial())
        return;
    if (radio >= 0)
        values.Use_Dialup = radio;
    if (selectedEntry >= 0 && static_cast<std::size_t>(selectedEntry) < m_Entries.size())
        values.DU_Connection = m_Entries[static_cast<std::size_t>(selectedEntry)];
}

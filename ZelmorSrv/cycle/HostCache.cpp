/*
 * Keeps entries in the order added, with a map from each name to its entry's position so a look-up
 * needs no walk.
 */
#include "ZelmorSrv/cycle/HostCache.h"

void HostCache::Add(const std::string& name, const std::string& address)
{
    // try_emplace inserts only a name not yet present, so a repeated name keeps its first address.
    if (m_ByName.try_emplace(name, m_Entries.size()).second)
        m_Entries.push_back({name, address});
}

const std::string* HostCache::Find(const std::string& name) const
{
    const auto found = m_ByName.find(name);
    return found == m_ByName.end() ? nullptr : &m_Entries[found->second].m_Address;
}

void HostCache::clear()
{
    m_ByName.clear();
    m_Entries.clear();
}

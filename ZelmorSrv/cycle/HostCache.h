#pragma once
// The host-name cache of the mail cycle (IP_Pair entries) in the order they
// were added, as the file "ipcache.tmp" keeps them, with a look-up by name
// that does not walk the list: loading a cache of n entries costs n look-ups,
// not n * n comparisons. The first address added for a name stays.
//
// Threads: the cycle's thread only.

#include "ZelmorSrv/cycle/CycleRecords.h"

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

class HostCache {
public:
    // Adds `address` for `name` unless the name has an entry already.
    void Add(const std::string& name, const std::string& address);
    // The address cached for `name`; null when none.
    const std::string* Find(const std::string& name) const;
    void clear();

    std::size_t size() const { return m_Entries.size(); }
    bool empty() const { return m_Entries.empty(); }
    const IP_Pair& operator[](std::size_t i) const { return m_Entries[i]; }
    auto begin() const { return m_Entries.begin(); }
    auto end() const { return m_Entries.end(); }

private:
    std::vector<IP_Pair> m_Entries;
    // Name -> position of its entry.
    std::unordered_map<std::string, std::size_t> m_ByName;
};

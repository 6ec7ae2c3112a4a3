#pragma once
// The downloaded-UID records (cUID_Downloaded) of the mail cycle in the order
// they were loaded and appended, as the file "msguids.tmp" keeps them, with a
// look-up by key that does not walk the list: listing a mailbox of n
// messages against n records costs n look-ups, not n * n comparisons.
//
// The index names, per key, the first record that holds it (as a search from
// the front would find it); every change goes through this class, so the
// index is always in step with the records. Records live in a deque, whose
// elements keep their place when records are appended, so the index refers
// to the keys where they are stored; a removal rebuilds it.
//
// Threads: the cycle's thread only.

#include "ZelmorSrv/cycle/CycleRecords.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>

class DownloadedUidList {
public:
    DownloadedUidList() = default;
    DownloadedUidList(std::initializer_list<cUID_Downloaded> records);
    DownloadedUidList(const DownloadedUidList& other);
    DownloadedUidList& operator=(const DownloadedUidList& other);
    // A move hands the deque's storage over, records staying where they are,
    // so the index moves along.
    DownloadedUidList(DownloadedUidList&& other) noexcept = default;
    DownloadedUidList& operator=(DownloadedUidList&& other) noexcept = default;
    ~DownloadedUidList() = default;

    void push_back(cUID_Downloaded record);
    void clear();
    // Removes every record for which `drop` is true; the others keep their order.
    void EraseIf(const std::function<bool(const cUID_Downloaded&)>& drop);

    // The first record with `key`; null when none. Its key must not be changed.
    cUID_Downloaded* Find(const std::string& key);
    const cUID_Downloaded* Find(const std::string& key) const;

    std::size_t size() const { return m_Records.size(); }
    bool empty() const { return m_Records.empty(); }
    const cUID_Downloaded& operator[](std::size_t i) const { return m_Records[i]; }
    const cUID_Downloaded& back() const { return m_Records.back(); }
    auto begin() const { return m_Records.begin(); }
    auto end() const { return m_Records.end(); }

private:
    void Index(cUID_Downloaded& record);
    void Rebuild();

    std::deque<cUID_Downloaded> m_Records;
    // Key (viewing the key of the record) -> the first record holding it.
    std::unordered_map<std::string_view, cUID_Downloaded*> m_ByKey;
};

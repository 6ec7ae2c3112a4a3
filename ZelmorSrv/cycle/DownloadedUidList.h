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
// A mailbox's UID stamp (IMAP UIDVALIDITY) is kept among the records, as a
// record whose key is the mailbox's key prefix ("server!user!"), kStampMark
// and the stamp: the file keeps its layout, an older program loads such a
// record as one more key that no mail has (a UID holds no blank), and the
// pruning keeps or drops it with the account's other records (its time is
// renewed at each connection).
//
// Threads: the cycle's thread only.

#include "ZelmorSrv/cycle/CycleRecords.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <optional>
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

    // What follows a mailbox's key prefix in the key of its stamp record.
    static constexpr std::string_view kStampMark = "UIDVALIDITY ";
    // Records `stamp` as the UID stamp of the mailbox whose keys begin with
    // `prefix`, at `time`. When another stamp was recorded, the UIDs of the
    // records no longer name the same mails: every record of the mailbox is
    // dropped, and the stamp before is returned. A first stamp drops nothing.
    std::optional<std::string> RenewStamp(const std::string& prefix, const std::string& stamp, std::int64_t time);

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

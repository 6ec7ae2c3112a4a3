#pragma once
// The downloaded-UID records (cUID_Downloaded) of the mail cycle in the order
// they were loaded and appended, as the file "msguids.tmp" keeps them, with a
// look-up by key that does not walk the list: listing a mailbox of n
// messages against n records costs n look-ups, not n * n comparisons.
//
// Kept compact, so that the memory of a loaded file follows its size: the
// keys lie end to end (PackedTexts.h), each record is a 16-byte entry
// (where its key ends, its time) and a bit (deleted on the server), and the
// index (PositionIndex.h) holds record numbers only. A look-up finds the
// first record that holds a key (as a search from the front would); every
// change goes through this class, so the index is always in step with the
// records; a removal moves the records kept together in place and builds
// the index anew, so it never holds the list twice.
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
#include "common/PackedTexts.h"
#include "common/PositionIndex.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One record as the list holds it; the key views the list's storage and is
// valid until the list changes.
struct UidRecordView {
    std::string_view m_Key;
    std::int64_t m_Time = 0;
    bool m_bDeletedOnServer = false;
};

class DownloadedUidList {
public:
    DownloadedUidList() = default;
    DownloadedUidList(std::initializer_list<cUID_Downloaded> records);

    void push_back(const cUID_Downloaded& record);
    void clear();
    // Makes room for `count` records whose keys hold `keyBytes` bytes in all
    // (a load that knows them: no storage grows twice its need).
    void Reserve(std::size_t count, std::size_t keyBytes);
    // Removes every record for which `drop` is true; the others keep their order.
    void EraseIf(const std::function<bool(const UidRecordView&)>& drop);
    // Removes the records from position `count` on: the last ones appended.
    void Truncate(std::size_t count);

    // What follows a mailbox's key prefix in the key of its stamp record.
    static constexpr std::string_view kStampMark = "UIDVALIDITY ";
    // Records `stamp` as the UID stamp of the mailbox whose keys begin with
    // `prefix`, at `time`. When another stamp was recorded, the UIDs of the
    // records no longer name the same mails: every record of the mailbox is
    // dropped, and the stamp before is returned. A first stamp drops nothing.
    std::optional<std::string> RenewStamp(const std::string& prefix, const std::string& stamp, std::int64_t time);

    // The first record with `key`; nothing when none.
    std::optional<UidRecordView> Find(std::string_view key) const;
    // Marks the first record with `key` as deleted on the server; nothing when none.
    void MarkDeletedOnServer(std::string_view key);

    std::size_t size() const { return m_Entries.size(); }
    bool empty() const { return m_Entries.empty(); }
    UidRecordView operator[](std::size_t i) const;
    UidRecordView back() const { return (*this)[size() - 1]; }

    // Walks the records in order, giving each as a UidRecordView.
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = UidRecordView;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = UidRecordView;

        const_iterator() = default;
        const_iterator(const DownloadedUidList* list, std::size_t at) : m_List(list), m_nAt(at) {}
        UidRecordView operator*() const { return (*m_List)[m_nAt]; }
        const_iterator& operator++()
        {
            ++m_nAt;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++m_nAt;
            return before;
        }
        bool operator==(const const_iterator& other) const { return m_nAt == other.m_nAt; }

    private:
        const DownloadedUidList* m_List = nullptr;
        std::size_t m_nAt = 0;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    struct Entry {
        PackedTexts::Mark keyEnd; // where the key ends in m_Keys; it begins where the one before ends
        std::int64_t time;
    };
    std::string_view KeyOf(std::size_t i) const;
    std::optional<std::size_t> PositionOf(std::string_view key) const;
    void Append(const UidRecordView& record);
    // Drops the records whose `keep` is false, in place: the keys kept move
    // towards the front of their storage, and the index is built anew.
    void KeepOnly(const std::vector<bool>& keep);

    PackedTexts m_Keys;
    std::vector<Entry> m_Entries;
    std::vector<bool> m_DeletedOnServer;
    PositionIndex m_Index;
};

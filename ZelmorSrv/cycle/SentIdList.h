#pragma once
// The delivered-message records of a cycle (cMessage_Sent), kept compact: a
// cycle adds one per delivered mail and recipient, and a load may bring
// millions, so the texts of all records lie end to end (PackedTexts.h: each
// record's the lengths of its Message-ID and recipient, one to five bytes
// each, then its three texts) and each record is a 16-byte entry (where its
// texts end, its time); the memory of a loaded file follows its size, and a
// list that grows record by record never holds its texts twice. The records keep the order
// they were added in; the file "msgids.tmp" and its journal are written from
// the records as cMessage_Sent, unchanged. Look-ups go through an index by
// the three texts (PositionIndex.h), so the duplicate check of a delivery
// costs no scan of every record per mail.
//
// Threads: the service thread only.

#include "ZelmorSrv/cycle/CycleRecords.h"
#include "common/PackedTexts.h"
#include "common/PositionIndex.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

class cSentIdList {
public:
    cSentIdList() = default;
    cSentIdList(std::initializer_list<cMessage_Sent> records);

    void push_back(const cMessage_Sent& record);
    std::size_t size() const { return m_Entries.size(); }
    bool empty() const { return m_Entries.empty(); }
    void clear();
    // Makes room for `count` records whose texts hold `textBytes` bytes in
    // all (a load that knows them: no storage grows twice its need).
    void Reserve(std::size_t count, std::size_t textBytes);
    // A copy of the record at `index` (below size()).
    cMessage_Sent operator[](std::size_t index) const;

    // True when a record holds exactly this Message-ID, recipient and subject.
    bool Contains(std::string_view messageId, std::string_view recipient, std::string_view subject) const;
    // True when a record equals `record` in all four fields.
    bool Contains(const cMessage_Sent& record) const;
    // Drops the records whose time `drop` picks; the others keep their order
    // and move together in place (the list is never held twice).
    void EraseByTime(const std::function<bool(std::int64_t time)>& drop);

private:
    struct Entry {
        PackedTexts::Mark textsEnd; // where the record ends in m_Texts; it begins where the one before ends
        std::int64_t time;
    };
    // The three texts of a record.
    struct Texts {
        std::string_view messageId, recipient, subject;
    };
    // The stored bytes of a record: its lengths and texts, which tell it
    // apart from every record with other texts.
    static std::string Stored(const Texts& texts);
    std::string_view StoredOf(std::size_t index) const;
    Texts TextsOf(std::size_t index) const;
    void Append(const Texts& texts, std::int64_t time);

    PackedTexts m_Texts;
    std::vector<Entry> m_Entries;
    PositionIndex m_ByTexts;
};

#pragma once
// The delivered-message records of a cycle (cMessage_Sent), kept compact: a
// cycle adds one per delivered mail and recipient, so each record is one block
// of its three texts behind a 16-byte entry instead of three strings of their
// own. The records keep the order they were added in; the file "msgids.tmp"
// and its journal are written from the records as cMessage_Sent, unchanged.
// Look-ups go through an index by the hash of the Message-ID (a match is
// checked against the whole record), so the duplicate check of a delivery
// costs no scan of every record per mail.
//
// Threads: the service thread only.

#include "ZelmorSrv/cycle/CycleRecords.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

class cSentIdList {
public:
    cSentIdList() = default;
    cSentIdList(std::initializer_list<cMessage_Sent> records);

    void push_back(const cMessage_Sent& record);
    std::size_t size() const { return m_Records.size(); }
    bool empty() const { return m_Records.empty(); }
    void clear()
    {
        m_Records.clear();
        m_ById.clear();
    }
    // A copy of the record at `index` (below size()).
    cMessage_Sent operator[](std::size_t index) const;

    // True when a record holds exactly this Message-ID, recipient and subject.
    bool Contains(std::string_view messageId, std::string_view recipient, std::string_view subject) const;
    // Drops the records whose time `drop` picks; the others keep their order.
    void EraseByTime(const std::function<bool(std::int64_t time)>& drop);

private:
    struct Record {
        std::int64_t time = 0;
        // The lengths of the Message-ID, the recipient and the subject (each
        // 4 bytes, native order), then the three texts.
        std::unique_ptr<char[]> texts;
    };
    // The three texts of a record.
    struct Texts {
        std::string_view messageId, recipient, subject;
    };
    static Texts TextsOf(const Record& record);
    static std::size_t HashOf(std::string_view messageId) { return std::hash<std::string_view>{}(messageId); }
    void IndexRecord(std::size_t index);

    std::vector<Record> m_Records;
    // The positions of the records by the hash of their Message-ID.
    std::unordered_multimap<std::size_t, std::uint32_t> m_ById;
};

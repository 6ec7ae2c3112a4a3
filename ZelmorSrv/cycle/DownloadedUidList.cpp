/*
 * Keeps three stores in step by record number: the keys packed end to end in m_Keys, each record's
 * key end and time in m_Entries, and its deleted flag in m_DeletedOnServer. m_Index holds only
 * record numbers and reads keys back through KeyOf. Append grows every store together. Every
 * removal goes through KeepOnly, which compacts the stores in place and rebuilds the index.
 * RenewStamp finds a stamp record through the index, and uses EraseIf to drop a mailbox's records
 * when its stamp changes.
 */
#include "ZelmorSrv/cycle/DownloadedUidList.h"

#include <algorithm>

DownloadedUidList::DownloadedUidList(std::initializer_list<cUID_Downloaded> records)
{
    for (const cUID_Downloaded& record : records)
        push_back(record);
}

void DownloadedUidList::push_back(const cUID_Downloaded& record)
{
    Append({record.m_Key, record.m_Time, record.m_bDeletedOnServer});
}

void DownloadedUidList::Append(const UidRecordView& record)
{
    m_Entries.push_back(Entry{m_Keys.Append(record.m_Key), record.m_Time});
    m_DeletedOnServer.push_back(record.m_bDeletedOnServer);
    const std::size_t i = m_Entries.size() - 1;
    // The entry must be pushed before this call, because KeyOf(i) reads m_Entries[i] to find where
    // the new key ends.
    m_Index.Add(KeyOf(i), static_cast<std::uint32_t>(i), [this](std::uint32_t at) { return KeyOf(at); });
}

void DownloadedUidList::clear()
{
    *this = DownloadedUidList(); // gives the storage back
}

void DownloadedUidList::Reserve(std::size_t count, std::size_t keyBytes)
{
    m_Keys.Reserve(keyBytes);
    m_Entries.reserve(m_Entries.size() + count);
    m_DeletedOnServer.reserve(m_DeletedOnServer.size() + count);
    m_Index.Reserve(m_Entries.size() + count, [this](std::uint32_t i) { return KeyOf(i); });
}

void DownloadedUidList::EraseIf(const std::function<bool(const UidRecordView&)>& drop)
{
    std::vector<bool> keep(size());
    for (std::size_t i = 0; i < size(); ++i)
        keep[i] = !drop((*this)[i]);
    KeepOnly(keep);
}

void DownloadedUidList::Truncate(std::size_t count)
{
    std::vector<bool> keep(size());
    // Keeps positions 0 to min(count, size) - 1: with count 3 of 5 records, records 3 and 4 go; a
    // count past the end keeps all.
    for (std::size_t i = 0; i < std::min(count, size()); ++i)
        keep[i] = true;
    KeepOnly(keep);
}

void DownloadedUidList::KeepOnly(const std::vector<bool>& keep)
{
    std::size_t kept = 0;
    // `keep` must hold one flag per record; kept flags slide towards the front in their original
    // order.
    for (std::size_t i = 0; i < m_DeletedOnServer.size(); ++i) {
        if (keep[i])
            m_DeletedOnServer[kept++] = m_DeletedOnServer[i];
    }
    m_DeletedOnServer.resize(kept);
    m_DeletedOnServer.shrink_to_fit();
    // The entries go along with their keyEnd field, because moving a key towards the front changes
    // where it ends.
    m_Keys.KeepOnly(
        keep, m_Entries, [](auto& entry) -> auto& { return entry.keyEnd; });
    // Positions changed, so the index is built anew over the kept records rather than patched.
    m_Index.Rebuild(kept, [this](std::uint32_t i) { return KeyOf(i); });
}

std::optional<UidRecordView> DownloadedUidList::Find(std::string_view key) const
{
    const std::optional<std::size_t> i = PositionOf(key);
    return i ? std::optional<UidRecordView>((*this)[*i]) : std::nullopt;
}

void DownloadedUidList::MarkDeletedOnServer(std::string_view key)
{
    if (const std::optional<std::size_t> i = PositionOf(key))
        m_DeletedOnServer[*i] = true;
}

UidRecordView DownloadedUidList::operator[](std::size_t i) const
{
    return {KeyOf(i), m_Entries[i].time, m_DeletedOnServer[i]};
}

std::string_view DownloadedUidList::KeyOf(std::size_t i) const
{
    // Record 0 begins at the storage's start; every other record begins where the one before it
    // ends.
    return m_Keys.Text(i == 0 ? PackedTexts::kStart : m_Entries[i - 1].keyEnd, m_Entries[i].keyEnd);
}

std::optional<std::size_t> DownloadedUidList::PositionOf(std::string_view key) const
{
    return m_Index.Find(key, [this](std::uint32_t i) { return KeyOf(i); });
}

std::optional<std::string> DownloadedUidList::RenewStamp(const std::string& prefix, const std::string& stamp,
                                                         std::int64_t time)
{
    const std::string mark = prefix + std::string(kStampMark);
    // For prefix "srv!me!" and stamp "42", the key looked up is "srv!me!UIDVALIDITY 42"; if it is
    // found, only its time is renewed and nothing is dropped.
    if (const std::optional<std::size_t> i = PositionOf(mark + stamp)) {
        m_Entries[*i].time = time;
        return std::nullopt;
    }
    std::optional<std::string> before;
    // When several stamp records match, the last one in the list gives `before`.
    for (const UidRecordView record : *this)
        if (record.m_Key.starts_with(mark))
            before = std::string(record.m_Key.substr(mark.size()));
    // With an earlier stamp, every record of the mailbox goes. Without one, only records starting
    // with the mark would go, and the key search above found none.
    EraseIf([&](const UidRecordView& record) { return record.m_Key.starts_with(before ? prefix : mark); });
    push_back(cUID_Downloaded{mark + stamp, time, false});
    return before;
}

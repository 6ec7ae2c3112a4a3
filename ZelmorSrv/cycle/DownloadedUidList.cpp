#include "ZelmorSrv/cycle/DownloadedUidList.h"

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
    DownloadedUidList kept;
    for (const UidRecordView record : *this) {
        if (!drop(record))
            kept.Append(record);
    }
    *this = std::move(kept);
}

void DownloadedUidList::Truncate(std::size_t count)
{
    if (count >= size())
        return;
    DownloadedUidList kept;
    for (std::size_t i = 0; i < count; ++i)
        kept.Append((*this)[i]);
    *this = std::move(kept);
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
    if (const std::optional<std::size_t> i = PositionOf(mark + stamp)) {
        m_Entries[*i].time = time;
        return std::nullopt;
    }
    std::optional<std::string> before;
    for (const UidRecordView record : *this)
        if (record.m_Key.starts_with(mark))
            before = std::string(record.m_Key.substr(mark.size()));
    EraseIf([&](const UidRecordView& record) { return record.m_Key.starts_with(before ? prefix : mark); });
    push_back(cUID_Downloaded{mark + stamp, time, false});
    return before;
}

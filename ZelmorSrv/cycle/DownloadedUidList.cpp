#include "ZelmorSrv/cycle/DownloadedUidList.h"

#include <algorithm>

DownloadedUidList::DownloadedUidList(std::initializer_list<cUID_Downloaded> records) : m_Records(records)
{
    Rebuild();
}

DownloadedUidList::DownloadedUidList(const DownloadedUidList& other) : m_Records(other.m_Records)
{
    Rebuild();
}

DownloadedUidList& DownloadedUidList::operator=(const DownloadedUidList& other)
{
    if (this != &other) {
        m_Records = other.m_Records;
        Rebuild();
    }
    return *this;
}

void DownloadedUidList::push_back(cUID_Downloaded record)
{
    Index(m_Records.emplace_back(std::move(record)));
}

void DownloadedUidList::clear()
{
    m_ByKey.clear();
    m_Records.clear();
}

void DownloadedUidList::EraseIf(const std::function<bool(const cUID_Downloaded&)>& drop)
{
    m_ByKey.clear(); // the records move
    std::erase_if(m_Records, drop);
    Rebuild();
}

cUID_Downloaded* DownloadedUidList::Find(const std::string& key)
{
    const auto found = m_ByKey.find(key);
    return found == m_ByKey.end() ? nullptr : found->second;
}

const cUID_Downloaded* DownloadedUidList::Find(const std::string& key) const
{
    const auto found = m_ByKey.find(key);
    return found == m_ByKey.end() ? nullptr : found->second;
}

void DownloadedUidList::Index(cUID_Downloaded& record)
{
    m_ByKey.try_emplace(record.m_Key, &record); // a later record with the same key is not found first
}

void DownloadedUidList::Rebuild()
{
    m_ByKey.clear();
    m_ByKey.reserve(m_Records.size());
    for (cUID_Downloaded& record : m_Records)
        Index(record);
}

std::optional<std::string> DownloadedUidList::RenewStamp(const std::string& prefix, const std::string& stamp,
                                                         std::int64_t time)
{
    const std::string mark = prefix + std::string(kStampMark);
    if (cUID_Downloaded* record = Find(mark + stamp)) {
        record->m_Time = time;
        return std::nullopt;
    }
    std::optional<std::string> before;
    for (const cUID_Downloaded& record : m_Records)
        if (record.m_Key.starts_with(mark))
            before = record.m_Key.substr(mark.size());
    EraseIf([&](const cUID_Downloaded& record) { return record.m_Key.starts_with(before ? prefix : mark); });
    push_back(cUID_Downloaded{mark + stamp, time, false});
    return before;
}

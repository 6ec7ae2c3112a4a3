#include "ZelmorSrv/cycle/SentIdList.h"

#include <cstring>

namespace {

// The stored lengths of a record's Message-ID and recipient (the subject
// fills the rest of the record).
constexpr std::size_t kLengths = 2;
constexpr std::size_t kHeaderBytes = kLengths * sizeof(std::uint32_t);

} // namespace

cSentIdList::cSentIdList(std::initializer_list<cMessage_Sent> records)
{
    for (const cMessage_Sent& record : records)
        push_back(record);
}

void cSentIdList::push_back(const cMessage_Sent& record)
{
    Append({record.m_MessageId, record.m_Recipient, record.m_Subject}, record.m_Time);
}

std::string cSentIdList::Stored(const Texts& texts)
{
    std::string stored;
    stored.reserve(kHeaderBytes + texts.messageId.size() + texts.recipient.size() + texts.subject.size());
    for (const std::string_view text : {texts.messageId, texts.recipient}) {
        const auto length = static_cast<std::uint32_t>(text.size());
        char bytes[sizeof length];
        std::memcpy(bytes, &length, sizeof length);
        stored.append(bytes, sizeof bytes);
    }
    return stored.append(texts.messageId).append(texts.recipient).append(texts.subject);
}

void cSentIdList::Append(const Texts& texts, std::int64_t time)
{
    m_Texts += Stored(texts);
    m_Entries.push_back(Entry{m_Texts.size(), time});
    const std::size_t index = m_Entries.size() - 1;
    m_ByTexts.Add(StoredOf(index), static_cast<std::uint32_t>(index), [this](std::uint32_t i) { return StoredOf(i); });
}

std::string_view cSentIdList::StoredOf(std::size_t index) const
{
    const std::size_t begin = index == 0 ? 0 : m_Entries[index - 1].textsEnd;
    return std::string_view(m_Texts).substr(begin, m_Entries[index].textsEnd - begin);
}

void cSentIdList::clear()
{
    *this = cSentIdList(); // gives the storage back
}

void cSentIdList::Reserve(std::size_t count, std::size_t textBytes)
{
    m_Texts.reserve(m_Texts.size() + count * kHeaderBytes + textBytes);
    m_Entries.reserve(m_Entries.size() + count);
    m_ByTexts.Reserve(m_Entries.size() + count, [this](std::uint32_t i) { return StoredOf(i); });
}

cSentIdList::Texts cSentIdList::TextsOf(std::size_t index) const
{
    const std::string_view stored = StoredOf(index);
    std::uint32_t lengths[kLengths];
    std::memcpy(lengths, stored.data(), kHeaderBytes);
    const std::string_view record = stored.substr(kHeaderBytes);
    return {record.substr(0, lengths[0]), record.substr(lengths[0], lengths[1]),
            record.substr(std::size_t{lengths[0]} + lengths[1])};
}

cMessage_Sent cSentIdList::operator[](std::size_t index) const
{
    const std::int64_t time = m_Entries.at(index).time;
    const Texts texts = TextsOf(index);
    return {std::string(texts.messageId), time, std::string(texts.recipient), std::string(texts.subject)};
}

bool cSentIdList::Contains(std::string_view messageId, std::string_view recipient, std::string_view subject) const
{
    return m_ByTexts.Find(Stored({messageId, recipient, subject}), [this](std::uint32_t i) { return StoredOf(i); })
        .has_value();
}

void cSentIdList::EraseByTime(const std::function<bool(std::int64_t time)>& drop)
{
    cSentIdList kept;
    for (std::size_t i = 0; i < m_Entries.size(); ++i) {
        if (!drop(m_Entries[i].time))
            kept.Append(TextsOf(i), m_Entries[i].time);
    }
    *this = std::move(kept);
}

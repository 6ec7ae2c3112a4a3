#include "ZelmorSrv/cycle/SentIdList.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t kLengths = 3;
constexpr std::size_t kHeaderBytes = kLengths * sizeof(std::uint32_t);

} // namespace

cSentIdList::cSentIdList(std::initializer_list<cMessage_Sent> records)
{
    for (const cMessage_Sent& record : records)
        push_back(record);
}

void cSentIdList::push_back(const cMessage_Sent& record)
{
    const std::string* texts[kLengths] = {&record.m_MessageId, &record.m_Recipient, &record.m_Subject};
    std::size_t total = kHeaderBytes;
    for (const std::string* text : texts)
        total += text->size();
    auto block = std::make_unique_for_overwrite<char[]>(total);
    char* at = block.get();
    for (const std::string* text : texts) {
        const auto length = static_cast<std::uint32_t>(text->size());
        std::memcpy(at, &length, sizeof length);
        at += sizeof length;
    }
    for (const std::string* text : texts)
        at = std::copy(text->begin(), text->end(), at);
    m_Records.push_back(Record{record.m_Time, std::move(block)});
    IndexRecord(m_Records.size() - 1);
}

void cSentIdList::IndexRecord(std::size_t index)
{
    m_ById.emplace(HashOf(TextsOf(m_Records[index]).messageId), static_cast<std::uint32_t>(index));
}

cSentIdList::Texts cSentIdList::TextsOf(const Record& record)
{
    std::uint32_t lengths[kLengths];
    std::memcpy(lengths, record.texts.get(), kHeaderBytes);
    const char* at = record.texts.get() + kHeaderBytes;
    const std::string_view messageId(at, lengths[0]);
    const std::string_view recipient(at + lengths[0], lengths[1]);
    const std::string_view subject(at + lengths[0] + lengths[1], lengths[2]);
    return {messageId, recipient, subject};
}

cMessage_Sent cSentIdList::operator[](std::size_t index) const
{
    const Record& record = m_Records.at(index);
    const Texts texts = TextsOf(record);
    return {std::string(texts.messageId), record.time, std::string(texts.recipient), std::string(texts.subject)};
}

bool cSentIdList::Contains(std::string_view messageId, std::string_view recipient, std::string_view subject) const
{
    const auto [first, last] = m_ById.equal_range(HashOf(messageId));
    return std::any_of(first, last, [&](const auto& entry) {
        const Texts texts = TextsOf(m_Records[entry.second]);
        return texts.messageId == messageId && texts.recipient == recipient && texts.subject == subject;
    });
}

void cSentIdList::EraseByTime(const std::function<bool(std::int64_t time)>& drop)
{
    std::erase_if(m_Records, [&](const Record& record) { return drop(record.time); });
    m_ById.clear();
    for (std::size_t index = 0; index < m_Records.size(); ++index)
        IndexRecord(index);
}

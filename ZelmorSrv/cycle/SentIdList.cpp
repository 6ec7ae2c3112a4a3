#include "ZelmorSrv/cycle/SentIdList.h"

#include <algorithm>

namespace {

// The stored lengths of a record's Message-ID and recipient (the subject
// fills the rest of the record): seven bits a byte, the low ones first, the
// top bit set on every byte but the last. Each length has one form, so equal
// records have equal stored bytes.
constexpr std::size_t kLengths = 2;
constexpr unsigned kLengthBits = 7;
constexpr unsigned char kMoreBytes = 0x80;
// Stored bytes of the lengths of a record whose Message-ID and recipient are
// shorter than 128 bytes (the usual ones).
constexpr std::size_t kUsualLengthBytes = kLengths;

void AppendLength(std::string& stored, std::size_t length)
{
    for (; length >= kMoreBytes; length >>= kLengthBits)
        stored += static_cast<char>((length & (kMoreBytes - 1)) | kMoreBytes);
    stored += static_cast<char>(length);
}

// Reads a length stored by AppendLength at the front of `stored`, and takes it off.
std::size_t TakeLength(std::string_view& stored)
{
    std::size_t length = 0;
    for (unsigned shift = 0;; shift += kLengthBits) {
        const auto byte = static_cast<unsigned char>(stored.front());
        stored.remove_prefix(1);
        length |= static_cast<std::size_t>(byte & (kMoreBytes - 1)) << shift;
        if ((byte & kMoreBytes) == 0)
            return length;
    }
}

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
    stored.reserve(kUsualLengthBytes + texts.messageId.size() + texts.recipient.size() + texts.subject.size());
    AppendLength(stored, texts.messageId.size());
    AppendLength(stored, texts.recipient.size());
    return stored.append(texts.messageId).append(texts.recipient).append(texts.subject);
}

void cSentIdList::Append(const Texts& texts, std::int64_t time)
{
    m_Entries.push_back(Entry{m_Texts.Append(Stored(texts)), time});
    const std::size_t index = m_Entries.size() - 1;
    m_ByTexts.Add(StoredOf(index), static_cast<std::uint32_t>(index), [this](std::uint32_t i) { return StoredOf(i); });
}

std::string_view cSentIdList::StoredOf(std::size_t index) const
{
    return m_Texts.Text(index == 0 ? PackedTexts::kStart : m_Entries[index - 1].textsEnd, m_Entries[index].textsEnd);
}

void cSentIdList::clear()
{
    *this = cSentIdList(); // gives the storage back
}

void cSentIdList::Reserve(std::size_t count, std::size_t textBytes)
{
    m_Texts.Reserve(count * kUsualLengthBytes + textBytes);
    m_Entries.reserve(m_Entries.size() + count);
    m_ByTexts.Reserve(m_Entries.size() + count, [this](std::uint32_t i) { return StoredOf(i); });
}

cSentIdList::Texts cSentIdList::TextsOf(std::size_t index) const
{
    std::string_view record = StoredOf(index);
    const std::size_t idLength = TakeLength(record);
    const std::size_t recipientLength = TakeLength(record);
    return {record.substr(0, idLength), record.substr(idLength, recipientLength),
            record.substr(idLength + recipientLength)};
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

bool cSentIdList::Contains(const cMessage_Sent& record) const
{
    const std::string stored = Stored({record.m_MessageId, record.m_Recipient, record.m_Subject});
    const auto first = m_ByTexts.Find(stored, [this](std::uint32_t i) { return StoredOf(i); });
    if (!first)
        return false;
    // The index names the first record with these texts; a later one may
    // have them too, with another time.
    for (std::size_t i = *first; i < m_Entries.size(); ++i) {
        if (m_Entries[i].time == record.m_Time && StoredOf(i) == stored)
            return true;
    }
    return false;
}

void cSentIdList::EraseByTime(const std::function<bool(std::int64_t time)>& drop)
{
    std::vector<bool> keep(m_Entries.size());
    for (std::size_t i = 0; i < m_Entries.size(); ++i)
        keep[i] = !drop(m_Entries[i].time);
    if (std::all_of(keep.begin(), keep.end(), [](bool kept) { return kept; }))
        return;
    m_Texts.KeepOnly(
        keep, m_Entries, [](auto& entry) -> auto& { return entry.textsEnd; });
    m_ByTexts.Rebuild(m_Entries.size(), [this](std::uint32_t i) { return StoredOf(i); });
}

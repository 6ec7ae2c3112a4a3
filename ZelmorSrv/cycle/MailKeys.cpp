/*
 * Builds the keys that name a mail across cycles. The account prefix and the server's UID part
 * make a UID key, with an over-long part replaced by its digest. DigestsOf hashes the stored lines
 * in one pass, leaving out state fields, into a whole-text digest and a header-block digest.
 * KeyWithoutMessageId decides whether a mail needs those digests and stores them in its
 * DeliveryState. SentKey and EarlierSentKey later read that state back to pick a record key.
 */
#include "ZelmorSrv/cycle/MailKeys.h"

#include "ZelmorSrv/cycle/DeliveryState.h"
#include "common/ktText.h"
#include "message/HeaderAnalysis.h"
#include "message/cMessage.h"
#include "platform/crypto/Sha256.h"

#include <algorithm>
#include <iterator>

namespace MailKeys {
namespace {

// The upper-case name of the field that `line` begins ("" for a continuation line).
std::string FieldName(std::string_view line)
{
    if (line.empty() || line[0] == ' ' || line[0] == '\t')
        return {};
    // A line without a colon takes the whole line as its name, since find returns npos.
    return ToUpperAscii(line.substr(0, line.find(':')));
}

bool IsStateField(const std::string& name)
{
    return std::find(std::begin(kStateFields), std::end(kStateFields), name) != std::end(kStateFields);
}

// `text` holds `part` starting after its first character.
bool HoldsAfterStart(std::string_view text, std::string_view part)
{
    // The search starts at index 1, so a match at the first character does not count.
    return !part.empty() && text.find(part, 1) != std::string_view::npos;
}

// `sender` holds, after its first character, one of the addresses of the
// list `senders` (separated by ";", "," or blanks).
bool HoldsAnySender(const std::string& sender, std::string_view senders)
{
    constexpr std::string_view kSeparators = ";, \t";
    for (std::size_t start = senders.find_first_not_of(kSeparators); start != std::string_view::npos;) {
        // With no separator left, find_first_of gives npos and min clamps the end to the list's
        // size.
        const std::size_t end = std::min(senders.find_first_of(kSeparators, start), senders.size());
        if (HoldsAfterStart(sender, ToLowerAscii(senders.substr(start, end - start))))
            return true;
        start = senders.find_first_not_of(kSeparators, end);
    }
    return false;
}

} // namespace

std::string AccountPrefix(std::string_view server, std::string_view user)
{
    return std::string(server).append("!").append(user).append("!");
}

std::string UidKey(std::string_view prefix, std::string_view uidPart)
{
    std::string key(prefix);
    // A part of 512 bytes is kept whole. One of 513 becomes the mark and 64 hex digits.
    if (uidPart.size() <= kMaxUidPartBytes)
        return key.append(uidPart);
    return key.append(kUidDigestMark).append(platform::Sha256Hex(uidPart));
}

Digests DigestsOf(cMessage& message)
{
    platform::Sha256 text;
    platform::Sha256 header;
    bool inHeader = true;
    bool skipping = false; // in a state field, its continuation lines included
    message.ForEachStoredLine([&](std::string_view line) {
        // Once the first empty line is seen, inHeader stays false. That line and the body feed the
        // text digest only.
        inHeader = inHeader && !line.empty();
        if (inHeader) {
            if (const std::string name = FieldName(line); !name.empty())
                skipping = IsStateField(name);
            if (skipping)
                return;
            header.Update(line);
            header.Update("\r\n");
        }
        text.Update(line);
        text.Update("\r\n");
    });
    return {text.HexDigest(), header.HexDigest()};
}

std::string TextKey(std::string_view digest)
{
    return std::string(kTextDigestMark).append(digest);
}

std::string HeaderKey(std::string_view digest)
{
    return std::string(kHeaderDigestMark).append(digest);
}

bool IsUsableMessageId(std::string_view messageId)
{
    return messageId.size() >= kShortestMessageId && messageId != kNoMessageId;
}

bool MessageIdReplaced(const cMessage& message, std::string_view id, std::string_view idSenders)
{
    return HoldsAfterStart(id, ".scanner@") || ToLowerAscii(message.m_XMailer).find("dell mfp") != std::string::npos ||
           HoldsAfterStart(id, "__MESSAGE__ID__") || HoldsAfterStart(id, "5315.1535824897d429285.13383") ||
           HoldsAnySender(ToLowerAscii(message.m_Sender), idSenders);
}

Digests KeyWithoutMessageId(cMessage& message, std::string_view idSenders)
{
    const std::string id = CleanMessageId(message.m_MessageId);
    // When the Message-ID is usable and not replaced, the DeliveryState is left as it is and empty
    // digests tell the caller none were needed.
    if (IsUsableMessageId(id) && !MessageIdReplaced(message, id, idSenders))
        return {};
    Digests digests = DigestsOf(message);
    KeyByDigests(message, digests);
    return digests;
}

void KeyByDigests(cMessage& message, const Digests& digests)
{
    // The state is read, changed and stored back, so its other fields keep their values.
    DeliveryState state = DeliveryState::Of(message);
    state.text = digests.text;
    state.header = digests.header;
    state.StoreIn(message);
}

void KeyByTextAlone(cMessage& message)
{
    DeliveryState state = DeliveryState::Of(message);
    // With the text digest kept and the header one cleared, SentKey gives the text key and
    // EarlierSentKey gives "".
    state.header.clear();
    state.StoreIn(message);
}

std::string SentKey(const cMessage& message)
{
    // A text digest wins over a header digest, and either wins over the Message-ID.
    if (const DeliveryState state = DeliveryState::Of(message); !state.text.empty())
        return TextKey(state.text);
    else if (!state.header.empty())
        return HeaderKey(state.header);
    return IsUsableMessageId(message.m_MessageId) ? message.m_MessageId : std::string();
}

std::string EarlierSentKey(const cMessage& message)
{
    const DeliveryState state = DeliveryState::Of(message);
    return state.text.empty() || state.header.empty() ? std::string() : HeaderKey(state.header);
}

} // namespace MailKeys

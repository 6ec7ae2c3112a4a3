#include "ZelmorSrv/cycle/MailKeys.h"

#include "ZelmorSrv/cycle/DeliveryState.h"
#include "common/ktText.h"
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
    return ToUpperAscii(line.substr(0, line.find(':')));
}

bool IsStateField(const std::string& name)
{
    return std::find(std::begin(kStateFields), std::end(kStateFields), name) != std::end(kStateFields);
}

} // namespace

std::string UidKey(std::string_view prefix, std::string_view uidPart)
{
    std::string key(prefix);
    if (uidPart.size() <= kMaxUidPartBytes)
        return key.append(uidPart);
    return key.append(kUidDigestMark).append(platform::Sha256Hex(uidPart));
}

std::string HeaderDigest(cMessage& message)
{
    platform::Sha256 digest;
    bool skipping = false; // in a state field, its continuation lines included
    message.ForEachHeaderLine([&](std::string_view line) {
        const std::string name = FieldName(line);
        if (!name.empty())
            skipping = IsStateField(name);
        if (skipping)
            return;
        digest.Update(line);
        digest.Update("\r\n");
    });
    return digest.HexDigest();
}

std::string HeaderKey(std::string_view digest)
{
    return std::string(kHeaderDigestMark).append(digest);
}

bool IsUsableMessageId(std::string_view messageId)
{
    return messageId.size() >= kShortestMessageId && messageId != kNoMessageId;
}

std::string SentKey(const cMessage& message)
{
    if (const DeliveryState state = DeliveryState::Of(message); !state.header.empty())
        return HeaderKey(state.header);
    return IsUsableMessageId(message.m_MessageId) ? message.m_MessageId : std::string();
}

} // namespace MailKeys

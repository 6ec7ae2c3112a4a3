/*
 * Runs the spam check over one mail queue. Run walks the queue and skips outgoing entries. It
 * loads each incoming message and hands the work to the held-mail guard, which calls Check inside
 * its callback. Check writes the decision, and ActOnSpam and TagSubject act on a spam verdict.
 * Check returns true once the file is deleted, and Run then erases that entry. The zone lookup
 * object is built on first need and kept for the rest of this SpamCheck's life.
 */
#include "ZelmorSrv/spam/SpamCheck.h"

#include "ZelmorSrv/spam/BlacklistZones.h"
#include "common/ktFormat.h"
#include "common/ktText.h"
#include "message/HeldMail.h"
#include "message/cMessage.h"
#include "message/cMessageQueue.h"

namespace {

// The message kind of the company's outgoing mail taken by the relay's
// listener: not the check's to judge.
constexpr std::int32_t kOutgoingMail = 1;

bool Incoming(const cMessageQueue& queue, std::size_t index)
{
    // Only kind 1 counts as outgoing; every other kind, including unknown ones, is checked.
    return queue.MarksOf(index).m_nType != kOutgoingMail;
}

} // namespace

void SpamCheck::Run()
{
    cMessageQueue& queue = m_Context.queue;
    if (!m_Settings.Enable_Antispam)
        return;
    bool anyIncoming = false;
    // Stops at the first incoming entry, so the heading line is logged only when there is
    // something to check.
    for (std::size_t i = 0; i < queue.size() && !anyIncoming; ++i)
        anyIncoming = Incoming(queue, i);
    if (anyIncoming)
        m_Log(FormatResourceString(TextId::SpamChecking));
    // The index advances only when the entry stays; an erase moves the next entry into slot i.
    for (std::size_t i = 0; i < queue.size();) {
        if (!Incoming(queue, i)) {
            ++i;
            continue;
        }
        // A Load failure throws out of Run before the guard is entered.
        const std::unique_ptr<cMessage> message = queue.Load(i);
        bool deleted = false;
        // `deleted` stays false when the guard holds the mail, so a held entry keeps its place and
        // the loop moves past it.
        m_Context.held.Check(*message, TextId::CheckNameSpam, m_Log, [&] {
            m_Log(
                FormatResourceString(TextId::SpamCheckingMail, message->m_Sender.c_str(), message->m_Subject.c_str()));
            // Mails already found infected, marked for deletion or checked are only logged.
            if (message->m_bVirusFound || message->m_bDelete || message->m_bSpamChecked)
                return;
            deleted = Check(*message);
            // A deleted message's file is gone, so its entry is not stored back.
            if (!deleted)
                queue.Store(i, *message);
        });
        if (deleted)
            queue.erase(i);
        else
            ++i;
    }
}

bool SpamCheck::Check(cMessage& message)
{
    message.m_bSpamChecked = true;
    // Only the check writes its decision: one that came with the mail goes.
    message.RemoveHeader(kHeader);
    std::string reason;
    // Whitelist first: a mail matching both lists is not spam.
    if (m_Settings.Whitelist.Match(message, reason)) {
        m_Log(FormatResourceString(TextId::Whitelisted, reason.c_str()));
        message.SetHeader(kHeader, "Whitelisted - " + reason);
        message.m_bSpam = false;
    } else if (m_Settings.Blacklist.Match(message, reason)) {
        m_Log(FormatResourceString(TextId::Blacklisted, reason.c_str()));
        message.SetHeader(kHeader, "Blacklisted in own blacklist - " + reason);
        message.m_bSpam = true;
    } else if (const auto listing = FindListing(message)) {
        m_Log(FormatResourceString(TextId::ListedByZone, listing->address.c_str(), listing->zone.c_str()));
        message.SetHeader(kHeader, "IP " + listing->address + " blacklisted on " + listing->zone);
        message.m_bSpam = true;
    }
    // When no source decided, m_bSpam keeps the value it was loaded with.
    if (!message.m_bSpam) {
        m_Log(FormatResourceString(TextId::NotSpam));
        return false;
    }
    m_Log(FormatResourceString(TextId::IsSpam));
    ActOnSpam(message);
    // Run skips mails already marked for deletion, so here m_bDelete can only come from the delete
    // mode.
    if (!message.m_bDelete)
        return false;
    message.DeleteFile();
    return true;
}

std::optional<BlacklistZones::Listing> SpamCheck::FindListing(const cMessage& message)
{
    // A mail without addresses to query neither builds nor asks the zones.
    if (BlacklistZones::QueriedAddresses(message.m_HeaderAddresses).empty())
        return std::nullopt;
    if (!m_Zones)
        m_Zones.emplace(m_Settings.Spamservers, m_BackOff, m_Log);
    return m_Zones->FindListing(message.m_HeaderAddresses);
}

void SpamCheck::ActOnSpam(cMessage& message)
{
    switch (m_Settings.Antispam_Mode) {
    case kSpamDivertToOperator:
        TagSubject(message);
        message.SetHeader("X-ZELMOR-TARGETADDRESS", m_Settings.Spam_Operator);
        message.m_bDistribute = false;
        message.m_ForwardAllTo = m_Settings.Spam_Operator;
        break;
    case kSpamTagSubject:
        TagSubject(message);
        break;
    case kSpamDelete:
        message.m_bDelete = true;
        break;
    // Any other mode value leaves a spam mail as it is, apart from its header and spam mark.
    default:
        break;
    }
}

void SpamCheck::TagSubject(cMessage& message)
{
    const std::string& tag = m_Settings.SpamSubjectTag;
    // Compares trimmed and lower-cased, so with the tag "[SPAM]" a subject of "  [spam] offer" is
    // left alone; an empty tag disables tagging.
    if (tag.empty() || ToLowerAscii(TrimWhiteSpace(message.m_Subject)).starts_with(ToLowerAscii(tag)))
        return;
    message.PrefixSubject(tag);
}

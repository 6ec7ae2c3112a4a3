/*
 * Chooses the addresses a queued mail goes to and sorts each one into send, skip or duplicate.
 * Recipients takes the local addresses from the recipient header of a distributed mail, or else
 * the forwarding target, and resolves customer rules at most once per message; m_bOriginalToAdded
 * marks that, and for a distributed mail m_RuleRecipients keeps the result for later attempts.
 * Check and Foresee share Examine: Check marks reroutes and logs, while Foresee only predicts and
 * changes nothing. Normalised exchanges the domains and lowers the case before a recipient is
 * compared with the sent list or the list of finished recipients.
 */
#include "ZelmorSrv/cycle/RecipientSelection.h"

#include "ZelmorSrv/cycle/DeliveryState.h"
#include "ZelmorSrv/cycle/MailKeys.h"

#include "common/Dialog_with_Logfile_and_Trigger.h"
#include "common/ktAddressExtraction.h"
#include "common/ktFormat.h"
#include "common/ktText.h"
#include "config/Zelmor_Configuration.h"
#include "message/HeaderAnalysis.h"
#include "message/cMessage.h"

#include <algorithm>

namespace {

// True when `address` (trimmed, lower case) lies in one of the accepted
// domains: "@" + domain occurs after its first character, and the text
// behind that first "@" + domain is the domain exactly.
bool IsLocal(const std::string& address, const std::vector<std::string>& domains)
{
    for (const std::string& entry : domains) {
        const std::string domain = ToLowerAscii(TrimWhiteSpace(entry));
        const std::size_t at = address.find("@" + domain);
        if (at != std::string::npos && at > 0 && address.compare(at + 1, std::string::npos, domain) == 0)
            return true;
    }
    return false;
}

void ReplaceAll(std::string& text, const std::string& find, const std::string& replacement)
{
    // An empty search text would match at every position, so the loop would never end.
    if (find.empty())
        return;
    // The search goes on behind the inserted text, so a replacement that contains `find` is not
    // replaced again.
    for (std::size_t at = text.find(find); at != std::string::npos; at = text.find(find, at + replacement.size()))
        text.replace(at, find.size(), replacement);
}

bool Contains(const std::vector<std::string>& list, const std::string& text)
{
    return std::find(list.begin(), list.end(), text) != list.end();
}

} // namespace

std::string RecipientSelection::FirstSender(const cMessage& message)
{
    std::vector<std::string> senders;
    // Returns the first address of the sender text, or an empty string when it holds none.
    ExtractAddresses(message.m_Sender, senders);
    return senders.empty() ? std::string() : senders.front();
}

std::string RecipientSelection::ResolveCustomerRules(cMessage& message, const std::string& recipient) const
{
    // The headers record the original recipient, the rule result and the configured server.
    // Callers set m_bOriginalToAdded right after this call, so it runs at most once per message.
    message.SetHeader("X-VT-OriginalTo", recipient);
    std::string resolved = m_Settings.ResolveVestralRecipients(FirstSender(message), recipient);
    message.SetHeader("X-VT-RuleRecipients", resolved);
    message.SetHeader("X-VT-TransferedToSMTP", m_Settings.Server);
    return resolved;
}

std::vector<std::string> RecipientSelection::Recipients(cMessage& message) const
{
    std::vector<std::string> recipients;
    if (message.m_bDistribute) {
        // An attempt before resolved the mail: its recipients stay those of
        // that attempt, neither resolved again nor the header's as they stand.
        if (message.m_bOriginalToAdded)
            return message.m_RuleRecipients;
        // Each header address has the configured start and end patterns stripped and is lowered
        // before the domain test. Addresses outside the accepted domains are dropped.
        std::vector<std::string> found;
        ExtractAddresses(message.m_Recipients, found);
        for (const std::string& raw : found) {
            const std::string stripped =
                StripRecipientPatterns(raw, m_Settings.Enable_Filter_Recipient_Start, m_Settings.Filter_Recipient_Start,
                                       m_Settings.Enable_Filter_Recipient_End, m_Settings.Filter_Recipient_End);
            std::string address = ToLowerAscii(TrimWhiteSpace(stripped));
            if (!IsLocal(address, m_Settings.Domains))
                continue;
            // Only the first local address goes through the customer rules. Once the flag is set,
            // later local addresses are kept as they stand.
            if (m_Settings.enable && !message.m_bOriginalToAdded) {
                address = ResolveCustomerRules(message, address);
                message.m_bOriginalToAdded = true;
            }
            // The resolved text may hold several addresses, so it is split again.
            ExtractAddresses(address, recipients);
        }
    } else {
        // The target is resolved once and kept resolved: a later attempt
        // sends to the addresses of the first, never to a resolution of them.
        if (m_Settings.enable && !message.m_bOriginalToAdded) {
            const std::string target = message.m_ForwardAllTo; // a rewrite may set the member anew
            message.m_ForwardAllTo = ResolveCustomerRules(message, target);
            message.m_bOriginalToAdded = true;
        }
        // The header is set on every attempt to the target that is sent to.
        message.SetHeader("X-ZELMOR-TARGETADDRESS", message.m_ForwardAllTo);
        ExtractAddresses(message.m_ForwardAllTo, recipients);
    }

    std::vector<std::string> once;
    for (std::string& address : recipients)
        if (!Contains(once, address))
            once.push_back(std::move(address));
    // The list is stored only when rules resolved the mail, so the next call returns it early at
    // the m_bOriginalToAdded test.
    if (message.m_bDistribute && message.m_bOriginalToAdded)
        message.m_RuleRecipients = once;
    return once;
}

std::string RecipientSelection::VoiceMessageSender(const cMessage& message) const
{
    // Takes the leading digits of the trimmed From text and appends the domain of the first
    // address in unknown_user_string. " 0301234 Anna" gives "0301234@" plus that domain; text
    // without leading digits gives an empty local part.
    const std::string_view from = TrimWhiteSpace(message.m_FromText);
    const auto digitsEnd = std::find_if(from.begin(), from.end(), [](char c) { return c < '0' || c > '9'; });
    return std::string(from.begin(), digitsEnd) + "@" + GetFirstAddressDomain(m_Settings.unknown_user_string);
}

void RecipientSelection::AddPostmasterFallback(std::vector<std::string>& recipients) const
{
    // The postmaster is used only when no recipient is left at all.
    if (!recipients.empty())
        return;
    m_Log.WriteLogLine(FormatResourceString(TextId::ForwardingToPostmaster));
    ExtractAddresses(m_Settings.Postmaster, recipients);
}

std::string RecipientSelection::Normalised(const std::string& recipient) const
{
    std::vector<std::string> one{recipient};
    TranslateDomains(one);
    // This lowers again because TranslateDomains returns without lowering when no domains are
    // exchanged.
    return ToLowerAscii(one.front());
}

bool RecipientSelection::AlreadyDelivered(const std::string& recipient, const cMessage& message,
                                          const cSentIdList& sent, bool log) const
{
    // A record written before the text key names the mail by its header.
    for (const std::string& key : {MailKeys::SentKey(message), MailKeys::EarlierSentKey(message)}) {
        // A match needs the key, the recipient and the subject. An empty key is skipped, so a mail
        // without the older key is tested by its text key alone.
        if (key.empty() || !sent.Contains(key, recipient, message.m_Subject))
            continue;
        if (log)
            m_Log.WriteLogLine(FormatResourceString(TextId::AlreadySent, key.c_str(), recipient.c_str()));
        return true;
    }
    return false;
}

void RecipientSelection::DropDelivered(std::vector<std::string>& recipients, const cMessage& message,
                                       const cSentIdList& sent) const
{
    // This logs each recipient it drops; AnyDelivered below makes the same test silently.
    std::erase_if(recipients,
                  [&](const std::string& recipient) { return AlreadyDelivered(Normalised(recipient), message, sent); });
}

bool RecipientSelection::AnyDelivered(const std::vector<std::string>& recipients, const cMessage& message,
                                      const cSentIdList& sent) const
{
    return std::any_of(recipients.begin(), recipients.end(), [&](const std::string& recipient) {
        return AlreadyDelivered(Normalised(recipient), message, sent, /*log=*/false);
    });
}

void RecipientSelection::DropFinal(std::vector<std::string>& recipients, const std::vector<std::string>& done) const
{
    // `done` must hold normalised addresses, since only the recipient side is normalised here.
    std::erase_if(recipients, [&](const std::string& recipient) { return Contains(done, Normalised(recipient)); });
}

void RecipientSelection::TranslateDomains(std::vector<std::string>& recipients) const
{
    if (m_Settings.Exchanged_Domains.empty())
        return;
    for (std::string& recipient : recipients) {
        recipient = ToLowerAscii(recipient);
        for (const sExchanged_Domain& pair : m_Settings.Exchanged_Domains)
            ReplaceAll(recipient, "@" + ToLowerAscii(pair.OldDomain), "@" + pair.NewDomain);
    }
}

bool RecipientSelection::ReroutesUnknown(const cMessage& message)
{
    return message.m_bDistribute && message.m_bRerouteUnknown;
}

bool RecipientSelection::ChecksMailboxes() const
{
    return m_Settings.JustIgnoreIfMailboxDoesntExist ||
           (m_Settings.KelsworthDataFilePresent && m_Settings.CheckMailboxExist);
}

RecipientSelection::Route RecipientSelection::LookUp(const std::string& recipient, const cMessage& message) const
{
    // The reroute test comes before the mailbox test. A message with no reroute target of its own
    // goes to the postmaster.
    if (ReroutesUnknown(message) && !m_Directory.addressExists(recipient))
        return {Route::Kind::Reroute,
                message.m_RerouteUnknownTo.empty() ? m_Settings.Postmaster : message.m_RerouteUnknownTo};
    if (ChecksMailboxes() && !m_Directory.mailboxExists(recipient))
        return {Route::Kind::NoMailbox, {}};
    return {Route::Kind::Forward, {}};
}

void RecipientSelection::MarkRerouted(cMessage& message, const std::string& recipient, const std::string& target) const
{
    DeliveryState state = DeliveryState::Of(message);
    // The subject tag and the reroute header are added once per message. DeliveryState records
    // that in the message, so a second unknown recipient only adds a log line.
    if (!state.rerouted) {
        if (!m_Settings.RerouteSubjectTag.empty())
            message.PrefixSubject(m_Settings.RerouteSubjectTag);
        message.ReplaceHeader("X-ZELMOR-REROUTE", "Unknown recipient " + recipient);
        state.rerouted = true;
        state.StoreIn(message);
    }
    m_Log.WriteLogLine(FormatResourceString(TextId::ReroutedUnknown, recipient.c_str(), target.c_str()));
}

RecipientSelection::Checked RecipientSelection::Check(const std::string& recipient, std::optional<Route>& route,
                                                      cMessage& message, const std::vector<std::string>& tried,
                                                      const cSentIdList& sent) const
{
    return Examine(recipient, route, message, &message, tried, sent);
}

RecipientSelection::Checked RecipientSelection::Foresee(const std::string& recipient, std::optional<Route>& route,
                                                        const cMessage& message, const std::vector<std::string>& tried,
                                                        const cSentIdList& sent) const
{
    return Examine(recipient, route, message, nullptr, tried, sent);
}

RecipientSelection::Checked RecipientSelection::Examine(const std::string& recipient, std::optional<Route>& route,
                                                        const cMessage& message, cMessage* apply,
                                                        const std::vector<std::string>& tried,
                                                        const cSentIdList& sent) const
{
    // An address already tried is skipped before any directory lookup.
    if (Contains(tried, recipient))
        return {Outcome::Skip, {}};
    // The route is looked up only when the caller's optional is empty, so the caller can keep it
    // across Foresee and a later Check.
    if (!route)
        route = LookUp(recipient, message);

    std::string address = recipient;
    switch (route->kind) {
    case Route::Kind::Reroute:
        if (apply)
            MarkRerouted(*apply, address, route->target);
        else if (!DeliveryState::Of(message).rerouted)
            return {Outcome::Unforeseeable, {}}; // the rewrite reads the header anew
        address = route->target;
        break;
    case Route::Kind::NoMailbox:
        if (apply)
            m_Log.WriteLogLine("... an Empfänger ohne lokale Mailbox " + address + " wird ignoriert\n");
        return {Outcome::Skip, {}};
    case Route::Kind::Forward:
        if (apply)
            m_Log.WriteLogLine(FormatResourceString(TextId::ForwardedTo, address.c_str()));
        break;
    }

    // The second test of `tried` runs after the reroute and the lowering. A reroute target that
    // was already tried, such as the postmaster, is skipped this way.
    address = ToLowerAscii(address);
    if (Contains(tried, address))
        return {Outcome::Skip, {}};
    // Only Check (apply set) logs an address that was already delivered.
    if (AlreadyDelivered(address, message, sent, apply != nullptr))
        return {Outcome::Duplicate, {}};
    return {Outcome::Send, address};
}

/*
 * Sorts a remote server's SMTP reply line into a ReplyClass, depending on which delivery step it
 * answers: MAIL FROM, RCPT TO or the end of the data. ClassifyReply settles positive and temporary
 * reply codes first. It then walks the kPatterns table in order and returns the class of the first
 * entry for the same stage whose text tests all pass in Matches. Replies that no entry catches
 * fall back to SenderRefused or Unclassified. DeliveryReplyReactions exposes the same constant
 * table read-only, and ReplyClassName turns a class into a fixed string; moving a table entry can
 * change which class a reply receives.
 */
#include "ZelmorSrv/cycle/DeliveryReplyReactions.h"

namespace {

using P = PatternPosition;
using R = ReplyClass;
using S = SmtpStage;

// Ordered list of reply tests: each entry gives its stage, how its leading text is sought, the
// leading text, a further text that must appear anywhere in the line (empty means no condition)
// and the resulting class. The one entry with a sixth string adds a second such condition. The
// first matching entry wins: at end of data "552 Rejected by CA" hits a SpamOrPolicy entry before
// the final AtStart "552" entry. That last entry only takes 552 replies no earlier entry claimed.
// Searches are case-sensitive, hence entries differing only in letter case.
constexpr ReplyPattern kPatterns[] = {
    // ---- Reply to MAIL FROM ----------------------------------------------------
    {S::MailFrom, P::AtStart, "554 5.1.0", "", R::SenderFiltered},
    {S::MailFrom, P::Anywhere, "501 Blocked by Filter", "", R::SenderFiltered},
    {S::MailFrom, P::Anywhere, "554", "rejected for policy reasons", R::SenderFiltered},
    {S::MailFrom, P::Anywhere, "553", "not allowed", R::SenderFiltered},
    {S::MailFrom, P::Anywhere, "501 Syntax", "", R::SenderFiltered},

    // ---- Reply to RCPT TO ------------------------------------------------------
    {S::RcptTo, P::AtStart, "550 5.1.1", "", R::UnknownRecipient},
    // The first three entries of the unknown-recipient list come before the
    // invalid-address test, the others after it.
    {S::RcptTo, P::Anywhere, "550", "User unknown", R::UnknownRecipient},
    {S::RcptTo, P::Anywhere, "550", "Recipient unknown", R::UnknownRecipient},
    {S::RcptTo, P::Anywhere, "550 5.7.1 Requested action not taken: mailbox not available", "", R::UnknownRecipient},
    {S::RcptTo, P::Anywhere, "501", "Invalid Address", R::InvalidAddress},
    {S::RcptTo, P::Anywhere, "550 Invalid recipient/sender mailing address", "", R::UnknownRecipient},
    {S::RcptTo, P::Anywhere, "550", "INVALID RECIPIENT", R::UnknownRecipient},
    {S::RcptTo, P::Anywhere, "550 5.7.1", "Unable to relay for", R::UnknownRecipient},
    {S::RcptTo, P::Anywhere, "550 5.7.1", "Relaying denied", R::UnknownRecipient},
    {S::RcptTo, P::Anywhere, "550", "Relaying denied", R::UnknownRecipient},
    {S::RcptTo, P::Anywhere, "550", "No such user", R::UnknownRecipient},
    {S::RcptTo, P::Anywhere, "550 5.5.0", "no such recipient", R::UnknownRecipient},
    {S::RcptTo, P::Anywhere, "550", "No such recipient", R::UnknownRecipient},
    {S::RcptTo, P::Anywhere, "451 4.1.8", "does not resolve", R::UnknownRecipient},
    {S::RcptTo, P::Anywhere, "550", "is not a valid mailbox", R::UnknownRecipient},
    {S::RcptTo, P::Anywhere, "550", "eTrust SCM for SMTP", R::UnknownRecipient},
    {S::RcptTo, P::Anywhere, "550", "Unknown user", R::UnknownRecipient},
    {S::RcptTo, P::Anywhere, "551", "This system is not configured to relay mail from", R::UnknownRecipient},
    {S::RcptTo, P::Anywhere, "550", "Recipient not allowed", R::UnknownRecipient},
    {S::RcptTo, P::Anywhere, "550", "Recipient not accepted", R::UnknownRecipient},
    {S::RcptTo, P::Anywhere, "550", "Recipient rejected", R::UnknownRecipient},
    {S::RcptTo, P::Anywhere, "450", "is temporarily unavailable, try later", R::UnknownRecipient},
    {S::RcptTo, P::Anywhere, "550", "cannot receive mail", R::UnknownRecipient},
    {S::RcptTo, P::Anywhere, "550 5.7.1", "Unable to deliver to", R::UnknownRecipient},
    {S::RcptTo, P::Anywhere, "554", "rejected for policy reasons", R::UnknownRecipient},
    {S::RcptTo, P::Anywhere, "501", "This system is not configured to relay mail from", R::UnknownRecipient},
    {S::RcptTo, P::Anywhere, "550 Blocked", "", R::UnknownRecipient},
    {S::RcptTo, P::Anywhere, "550 Recipient not here", "", R::UnknownRecipient},
    {S::RcptTo, P::Anywhere, "554 Recipient unknown", "", R::UnknownRecipient},
    {S::RcptTo, P::Anywhere, "550 5.7.1", "Unable to relay", R::UnknownRecipient},
    {S::RcptTo, P::Anywhere, "550", "Address unknown", R::UnknownRecipient},
    {S::RcptTo, P::Anywhere, "550 Rule imposed mailbox access", "", R::UnknownRecipient},
    {S::RcptTo, P::Anywhere, "550 5.7.1 Unable to deliver to", "", R::UnknownRecipient},
    {S::RcptTo, P::AtStart, "553 5.1.8", "", R::SenderRefusedAtRecipient},
    {S::RcptTo, P::AtStart, "553 #5.1.8", "", R::SenderRefusedAtRecipient},
    {S::RcptTo, P::AtStart, "550 Access denied", "", R::SenderRefusedAtRecipient},
    {S::RcptTo, P::Anywhere, "Sender address rejected", "", R::SenderRefusedAtRecipient},

    // ---- Reply to the end of the data ----------------------------------------------
    {S::EndOfData, P::AtStart, "552 4.3.1", "", R::TooLarge},
    {S::EndOfData, P::Anywhere, "552 Message size", "", R::TooLarge},
    {S::EndOfData, P::Anywhere, "552 Exceeded maximum message size", "", R::TooLarge},
    {S::EndOfData, P::Anywhere, "550 5.7.1 Mail to big", "", R::TooLarge},
    {S::EndOfData, P::Anywhere, "552 5.3.4 Message size exceeds", "", R::TooLarge},
    {S::EndOfData, P::Anywhere, "550 5.7.1 Mail too big", "", R::TooLarge},
    {S::EndOfData, P::Anywhere, "552 5.3.4 Error: message file too big", "", R::TooLarge},
    {S::EndOfData, P::StatusCode, "3.4", "", R::TooLarge},
    {S::EndOfData, P::StatusCode, "2.3", "", R::TooLarge},
    {S::EndOfData, P::Anywhere, "Hop count exceeded", "", R::MailLoop},
    {S::EndOfData, P::Anywhere, "Too many hops", "", R::MailLoop},
    // Spam and policy.
    {S::EndOfData, P::Anywhere, "550 5.7.1", "IP has been found on a block list", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "550 5.7.1", "has been blocked by", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "550 5.7.1", "Blocked by", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "550 5.7.1", "rejected due to content", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "550 5.7.1", "rejected as spam", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "550 5.7.1", "Missing purported responsible address", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "550 5.7.1", "Sender ID (PRA)", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "550 5.7.1", "Rejected - listed", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "550 5.7.1", "Sender ID", R::SpamOrPolicy, "Not Permitted"},
    {S::EndOfData, P::Anywhere, "550 5.7.1", "Message rejected", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "550 5.7.1", "blocked using", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "550 5.7.1", "External client with IP", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "550 5.7.1", "Mail from IP banned", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "550", "MANUAL BLACKLIST", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "550", "BLOCKED IP", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "550", "SPOOFED IP", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "550", "SPOOFED DOMAIN", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "550", "SPF_FAIL", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "550", "DNS BLACKLIST", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "550", "DNS RHS BLACKLIST", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "550", "SPAM EMAIL", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "550", "######## SPAM EMAIL NOT ACCEPTED", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "550", "######## INVALID RECIPIENT", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "550", "email was rejected", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "550", "Administrative prohibition", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "550", "could not be processed", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "550 Your message was not delivered for policy reasons", "", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "550 5.7.1 Rejected - message has spam signature", "", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "421 4.1.0 Dropping connection due to an error on this server", "", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "551 Receive of data is denied", "", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "500 One or more mail data lines were too long", "", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "451 Requested action aborted: SMTP server looping detected", "", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "552 saprouter:", "", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "554 5.7.1", "Message cannot be accepted", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "554 5.7.1", "appears to be unsolicited", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "552 5.3.4", "Header size exceeds fixed maximum", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "551", "Receive of data is denied", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "552", "Rejected by eTrust", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "552", "Rejected by CA", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "552", "found inside", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "554", "Invalid message content", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "554", "Invalid message Content", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "554", "rejected due to", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "554", "Invalid content", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "554", "invalid content", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "554", "spam rejection", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "554", "Too many Received: headers", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "554", "Message is not RFC compliant", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "500", "Message rejected", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "500", "This email was rejected", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "5.7.1", "violates our security policy", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "550 5", "violates our security policy", R::SpamOrPolicy},
    {S::EndOfData, P::Anywhere, "451", "Virus", R::SpamOrPolicy},
    // The rest of the end-of-data tests, in their order.
    {S::EndOfData, P::Anywhere, "451 4.7.1 Please try again later", "", R::TryLater},
    {S::EndOfData, P::Anywhere, "Requested action not taken: message refused", "", R::JudgedSpam},
    {S::EndOfData, P::Anywhere, "message/partial", "", R::JudgedSpam},
    {S::EndOfData, P::AtStart, "554 5.1.0", "", R::SenderFiltered},
    {S::EndOfData, P::Anywhere, "User unknown", "", R::UnknownRecipient},
    {S::EndOfData, P::AtStart, "552", "", R::TooLarge},
};

// Tests one entry against a reply line: first the leading text according to the entry's position,
// then both extra texts anywhere in the line.
bool Matches(const ReplyPattern& pattern, std::string_view line)
{
    bool first = false;
    // There is no default branch: a position outside the three cases leaves first false, so such
    // an entry never matches.
    switch (pattern.position) {
    case PatternPosition::AtStart:
        // Compares the very first characters only, so a multiline reply such as "550-5.1.1 ..."
        // does not start with "550 5.1.1" and misses that entry.
        first = line.starts_with(pattern.text);
        break;
    case PatternPosition::Anywhere:
        // The text may sit at any offset, so a pattern like "550" also hits a line where those
        // digits appear only inside the message text.
        first = line.find(pattern.text) != std::string_view::npos;
        break;
    case PatternPosition::StatusCode: {
        // The subject and detail, behind the class and its point.
        const std::string_view code = EnhancedStatusCode(line);
        // Drops the class digit and its point, so an enhanced code "5.3.4" leaves "3.4" and
        // matches the "3.4" entry whatever the class digit; a code of two or fewer characters,
        // empty included, never matches.
        first = code.size() > 2 && code.substr(2) == pattern.text;
        break;
    }
    }
    // An empty extra text counts as present, so entries with "" in that slot impose only the
    // leading-text test.
    const auto contains = [&](std::string_view text) {
        return text.empty() || line.find(text) != std::string_view::npos;
    };
    // The extra texts may stand before or after the leading text; only their presence somewhere in
    // the line is checked.
    return first && contains(pattern.with) && contains(pattern.alsoWith);
}

} // namespace

// Hands out the whole table, all stages together, in the order ClassifyReply scans it; the array
// has static storage, so the span stays valid for the life of the program.
std::span<const ReplyPattern> DeliveryReplyReactions()
{
    return kPatterns;
}

// Returns the class of one reply line for the stage it answers, trying code checks, then the
// table, then a stage-based fallback.
ReplyClass ClassifyReply(SmtpStage stage, std::string_view line)
{
    // The numeric reply code alone decides the two cases that need no text search.
    const int code = SmtpReplyCode(line);
    // A positive reply is Accepted at every stage, before any table entry is consulted.
    if (IsPositive(code))
        return ReplyClass::Accepted;
    // Temporary replies become TryLater regardless of their text or stage.
    if (IsTemporary(code))
        return ReplyClass::TryLater;
    // Entries of other stages are skipped: "554 5.1.0 Sender denied" is SenderFiltered at MAIL
    // FROM and at end of data, but at RCPT TO no entry takes it.
    for (const ReplyPattern& pattern : kPatterns)
        if (pattern.stage == stage && Matches(pattern, line))
            return pattern.replyClass;
    // Unmatched permanent failures at MAIL FROM become SenderRefused; every other unmatched reply,
    // including permanent ones at later stages, is Unclassified. The && binds before ?:, so both
    // tests combine first.
    return stage == SmtpStage::MailFrom && IsPermanent(code) ? ReplyClass::SenderRefused : ReplyClass::Unclassified;
}

// Maps a class to a string literal spelled like its enumerator; the pointer refers to static
// storage, is never null and needs no freeing.
const char* ReplyClassName(ReplyClass replyClass)
{
    switch (replyClass) {
    case ReplyClass::Accepted:
        return "Accepted";
    case ReplyClass::SenderFiltered:
        return "SenderFiltered";
    case ReplyClass::SenderRefused:
        return "SenderRefused";
    case ReplyClass::UnknownRecipient:
        return "UnknownRecipient";
    case ReplyClass::InvalidAddress:
        return "InvalidAddress";
    case ReplyClass::SenderRefusedAtRecipient:
        return "SenderRefusedAtRecipient";
    case ReplyClass::TooLarge:
        return "TooLarge";
    case ReplyClass::MailLoop:
        return "MailLoop";
    case ReplyClass::SpamOrPolicy:
        return "SpamOrPolicy";
    case ReplyClass::TryLater:
        return "TryLater";
    case ReplyClass::JudgedSpam:
        return "JudgedSpam";
    case ReplyClass::Unclassified:
        return "Unclassified";
    }
    // Reached only for a value not named in the switch, such as one produced by a cast from an
    // integer.
    return "?";
}

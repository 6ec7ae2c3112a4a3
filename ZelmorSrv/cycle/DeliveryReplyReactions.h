#pragma once
// Classification of the company server's replies during delivery: the reply
// to MAIL FROM, to each RCPT TO and to the end of the message data is sorted
// into a class by fixed texts, because servers of different makes word the
// same refusal differently. The texts are data: one ordered table of
// (stage, pattern, position, class) rows, the first matching row of the
// stage decides; a reply that no row matches is sorted by its code.
//
// Matching is case-sensitive. A pattern "at the start" must begin the line;
// every other pattern, and the further texts of a row ("with"), may stand
// anywhere. The line given is the last line of the reply.
//
// Hostile input: the reply lines come from the server; they are only
// searched, never used as a format or a path. Callers format them for the
// log through StripControlChars.

#include "ZelmorSrv/cycle/SmtpClientSession.h"

#include <span>
#include <string_view>

enum class ReplyClass {
    Accepted,                 // code 250
    SenderFiltered,           // MAIL FROM: the sender is refused by a filter
    SenderRefused,            // MAIL FROM: any other refusal
    UnknownRecipient,         // RCPT TO, end of data: the recipient is unknown
    InvalidAddress,           // RCPT TO: the address is invalid
    SenderRefusedAtRecipient, // RCPT TO: the sender is refused
    TooLarge,                 // end of data: the message is too large
    MailLoop,                 // end of data: too many hops
    SpamOrPolicy,             // end of data: spam content or a blocked address
    TryLater,                 // end of data: come back later
    JudgedSpam,               // end of data: the message itself was refused
    Unclassified,             // anything else: the connection ends
};

enum class PatternPosition { AtStart, Anywhere };

// One row of the table `DeliveryReplyReactions`.
struct ReplyPattern {
    SmtpStage stage;
    PatternPosition position; // of `text`; `with` may stand anywhere
    std::string_view text;
    std::string_view with; // empty: none
    ReplyClass replyClass;
    std::string_view alsoWith = {}; // a third text that must occur too; empty: none
};

// The rows in the order they are tried.
std::span<const ReplyPattern> DeliveryReplyReactions();

// The class of `line`, the last reply line at `stage` (MailFrom, RcptTo or
// EndOfData): the first matching row of the stage, else Accepted for code
// 250, else SenderRefused after MAIL FROM and Unclassified after the others.
ReplyClass ClassifyReply(SmtpStage stage, std::string_view line);

// The name of the class, for test output.
const char* ReplyClassName(ReplyClass replyClass);

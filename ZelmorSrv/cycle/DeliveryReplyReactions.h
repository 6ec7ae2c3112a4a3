#pragma once
// Classification of the company server's replies during delivery: the reply
// to MAIL FROM, to each RCPT TO and to the end of the message data is sorted
// into a class by fixed texts, because servers of different makes word the
// same refusal differently. The texts are data: one ordered table of
// (stage, pattern, position, class) rows, the first matching row of the
// stage decides; a reply that no row matches is sorted by its code.
//
// The code comes first: a positive reply (2xx, so 251 at RCPT TO too) is an
// acceptance whatever its text, since servers echo outside texts (a
// Message-ID, an address) in it; a temporary refusal (4xx) at any stage only
// defers the mail to a later cycle. The rows decide among the other replies;
// a row that names a 4xx text still matches where that text stands later in
// a permanent refusal.
//
// Matching is case-sensitive. A pattern "at the start" must begin the line;
// a "status code" pattern is the subject and detail of the enhanced status
// code (RFC 3463) after the reply code ("3.4" matches "554 5.3.4 ..."),
// whatever the text; every other pattern, and the further texts of a row
// ("with"), may stand anywhere. The line given is the last line of the reply.
//
// Too large, at the end of the data: the named texts; then the status codes
// x.3.4 (message too big for the system) and x.2.3 (message longer than the
// administrative limit), whatever the text, before the spam and policy texts;
// and a 552 (storage allocation exceeded) that no other row names.
//
// Hostile input: the reply lines come from the server; they are only
// searched, never used as a format or a path. Callers format them for the
// log through StripControlChars.

#include "common/SmtpClientSession.h"

#include <span>
#include <string_view>

enum class ReplyClass {
    Accepted,                 // any 2xx code
    SenderFiltered,           // MAIL FROM: the sender is refused by a filter
    SenderRefused,            // MAIL FROM: any other permanent (5xx) refusal
    UnknownRecipient,         // RCPT TO, end of data: the recipient is unknown
    InvalidAddress,           // RCPT TO: the address is invalid
    SenderRefusedAtRecipient, // RCPT TO: the sender is refused
    TooLarge,                 // end of data: the message is too large
    MailLoop,                 // end of data: too many hops
    SpamOrPolicy,             // end of data: spam content or a blocked address
    TryLater,                 // any 4xx code: come back in a later cycle
    JudgedSpam,               // end of data: the message itself was refused
    Unclassified,             // anything else (an unlisted 5xx, no code)
};

enum class PatternPosition { AtStart, Anywhere, StatusCode };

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
// EndOfData): Accepted for a 2xx code, TryLater for a 4xx code, else the
// first matching row of the stage, else SenderRefused for a 5xx code after
// MAIL FROM and Unclassified otherwise.
ReplyClass ClassifyReply(SmtpStage stage, std::string_view line);

// The name of the class, for test output.
const char* ReplyClassName(ReplyClass replyClass);

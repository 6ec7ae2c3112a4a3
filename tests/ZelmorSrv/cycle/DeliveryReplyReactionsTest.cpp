/*
 * Checks how reply lines from the delivery's SMTP server are sorted into a ReplyClass for each
 * stage of the dialogue, and tests the helpers that classification relies on. EnhancedStatusCode
 * and SmtpReplyCode split a line into its parts, and DeliveryReplyReactions holds the rows that
 * are matched against it. ClassifyReply takes a stage and the full reply line. Each case is
 * compared through ReplyClassName, so a mismatch prints class names instead of enum numbers.
 */
#include "ZelmorSrv/cycle/DeliveryReplyReactions.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using R = ReplyClass;
using S = SmtpStage;

// The cases fix which match wins. A code pair such as "554 5.1.0" only counts at the start of the
// line, so "550 554 5.1.0 later in the line" falls through to SenderRefused. A listed text such as
// "Blocked by Filter" counts further in. A 2xx line is Accepted whatever address or text it
// echoes.
TEST(DeliveryReplyReactionsTest, ClassifiesRepliesPerStage)
{
    // One expectation: the stage the reply answers, the raw line as the server sent it, and the
    // class it must get.
    struct Case {
        S stage;
        const char* line;
        R expected;
    };
    const Case cases[] = {
        // MAIL FROM
        {S::MailFrom, "250 2.1.0 Sender OK", R::Accepted},
        {S::MailFrom, "554 5.1.0 Sender denied", R::SenderFiltered},
        {S::MailFrom, "550 554 5.1.0 later in the line", R::SenderRefused},
        {S::MailFrom, "550 5.7.1 501 Blocked by Filter", R::SenderFiltered},
        {S::MailFrom, "554 5.7.1 Message rejected for policy reasons", R::SenderFiltered},
        {S::MailFrom, "553 5.7.1 Sender not allowed", R::SenderFiltered},
        {S::MailFrom, "501 Syntax error in parameters", R::SenderFiltered},
        {S::MailFrom, "451 4.3.0 Try again", R::TryLater},
        {S::MailFrom, "452 4.3.1 Insufficient system resources", R::TryLater},
        {S::MailFrom, "550 5.7.1 Sender refused", R::SenderRefused},
        {S::MailFrom, "garbage", R::Unclassified},
        {S::MailFrom, "250 2.1.0 <\"554 5.1.0\"@evil.example> sender ok", R::Accepted},
        // RCPT TO: the start match and the first three list entries come
        // before the invalid-address test, the rest of the list after it.
        {S::RcptTo, "250 2.1.5 Recipient OK", R::Accepted},
        {S::RcptTo, "251 2.1.5 User not local; will forward", R::Accepted},
        {S::RcptTo, "250 2.1.5 <\"550 User unknown\"@evil.example> ok", R::Accepted},
        {S::RcptTo, "550 5.1.1 <x@y> Sender address rejected", R::UnknownRecipient},
        {S::RcptTo, "550 User unknown; 501 Invalid Address", R::UnknownRecipient},
        {S::RcptTo, "501 Invalid Address 550 Blocked", R::InvalidAddress},
        {S::RcptTo, "550 5.7.1 Unable to relay for x@y", R::UnknownRecipient},
        // A 4xx code defers whatever its text, list entries included.
        {S::RcptTo, "450 4.2.1 x@y is temporarily unavailable, try later", R::TryLater},
        {S::RcptTo, "451 4.1.8 Domain of sender address does not resolve", R::TryLater},
        {S::RcptTo, "550 5.1.2 451 4.1.8 Domain does not resolve", R::UnknownRecipient},
        {S::RcptTo, "550 Rule imposed mailbox access is refused", R::UnknownRecipient},
        {S::RcptTo, "553 5.1.8 Sender domain does not exist", R::SenderRefusedAtRecipient},
        {S::RcptTo, "553 #5.1.8 Domain of sender address does not exist", R::SenderRefusedAtRecipient},
        {S::RcptTo, "550 Access denied - sender", R::SenderRefusedAtRecipient},
        {S::RcptTo, "554 5.7.1 <a@b>: Sender address rejected: Access denied", R::SenderRefusedAtRecipient},
        {S::RcptTo, "554 error 553 5.1.8 later in the line", R::Unclassified},
        {S::RcptTo, "554 5.7.1 550 Access denied later in the line", R::Unclassified},
        {S::RcptTo, "451 4.3.0 Temporary failure", R::TryLater},
        {S::RcptTo, "550 user unknown", R::Unclassified}, // case-sensitive
        // End of the data
        {S::EndOfData, "250 2.0.0 Queued", R::Accepted},
        {S::EndOfData, "250 2.0.0 Ok: queued as <\"User unknown\"@evil.example>", R::Accepted},
        {S::EndOfData, "250 2.0.0 <SPF_FAIL 550 Hop count exceeded@evil.example> queued", R::Accepted},
        {S::EndOfData, "552 4.3.1 Insufficient system storage", R::TooLarge},
        {S::EndOfData, "550 552 4.3.1 later in the line", R::Unclassified},
        {S::EndOfData, "552 5.3.4 Message size exceeds fixed limit", R::TooLarge},
        {S::EndOfData, "554 5.4.6 Hop count exceeded - possible mail loop", R::MailLoop},
        {S::EndOfData, "550 5.7.1 Message rejected as spam", R::SpamOrPolicy},
        {S::EndOfData, "550 5.7.1 Sender ID check: Not Permitted", R::SpamOrPolicy},
        {S::EndOfData, "550 5.7.1 Sender ID without verdict", R::Unclassified},
        {S::EndOfData, "451 4.7.0 Virus found", R::TryLater},
        {S::EndOfData, "554 5.7.0 451 Virus found", R::SpamOrPolicy},
        {S::EndOfData, "421 4.1.0 Dropping connection due to an error on this server", R::TryLater},
        {S::EndOfData, "552 saprouter: refused", R::SpamOrPolicy},
        {S::EndOfData, "451 4.7.1 Please try again later", R::TryLater},
        {S::EndOfData, "550 5.7.1 Requested action not taken: message refused", R::JudgedSpam},
        {S::EndOfData, "554 5.6.1 message/partial not allowed", R::JudgedSpam},
        {S::EndOfData, "554 5.1.0 Sender denied", R::SenderFiltered},
        {S::EndOfData, "550 5.1.1 User unknown", R::UnknownRecipient},
        {S::EndOfData, "451 4.3.0 Local error", R::TryLater},
        {S::EndOfData, "554 5.7.0 Refused by local policy", R::Unclassified},
    };
    // The stage name and the line are streamed into the failure message, so a failed row can be
    // found without an index.
    for (const Case& c : cases)
        EXPECT_STREQ(ReplyClassName(ClassifyReply(c.stage, c.line)), ReplyClassName(c.expected))
            << SmtpStageName(c.stage) << ": " << c.line;
}

// Too large at the end of the data, as servers of several makes say it: by
// the status codes x.3.4 and x.2.3 whatever the text, and by 552 unless a
// listed text says otherwise; other refusals, and a size code later in the
// line, do not count.
TEST(DeliveryReplyReactionsTest, TooLargeByStatusCodeOrReplyCode)
{
    // `server` names the server make or situation a line stands for; it only labels the failure
    // message.
    struct Case {
        const char* server;
        const char* line;
        R expected;
    };
    const Case cases[] = {
        {"OpenSMTPD", "554 5.3.4 Message too big for system", R::TooLarge},
        {"Postfix", "552 5.3.4 Message size exceeds fixed limit", R::TooLarge},
        {"Exim", "552 Message size exceeds maximum permitted", R::TooLarge},
        {"Sendmail", "552 5.2.3 Message size exceeds maximum value", R::TooLarge},
        {"Exchange", "550 5.2.3 RESOLVER.RST.RecipSizeLimit; message too large for this recipient", R::TooLarge},
        {"qmail", "552 sorry, that message size exceeds my databytes limit (#5.3.4)", R::TooLarge},
        {"a 5.3.4 that speaks of policy", "554 5.3.4 Message rejected due to content size", R::TooLarge},
        {"multi-line end", "552-5.3.4 too big", R::TooLarge},
        // Not too large.
        {"virus scanner", "552 5.7.0 Virus found inside the message", R::SpamOrPolicy},
        {"listed 552 text", "552 saprouter: refused", R::SpamOrPolicy},
        {"policy", "554 5.7.1 Message cannot be accepted, spam", R::SpamOrPolicy},
        {"for now", "452 4.3.4 Message too big for now", R::TryLater},
        {"size code later in the line", "554 5.7.0 see 5.3.4", R::Unclassified},
        {"class of another code", "554 4.3.4 odd", R::Unclassified},
        {"not a status code", "554 5.3.45 Refused", R::Unclassified},
        {"other subject", "554 5.3.0 Other mail system problem", R::Unclassified},
        {"550 later in the line", "550 5.7.0 552 too big", R::Unclassified},
    };
    // All of these are end-of-data replies. For example, "552-5.3.4 too big" counts as TooLarge
    // because the status code follows a hyphen as well as a space. "554 5.7.0 see 5.3.4" does not,
    // because the size code is not right after the reply code.
    for (const Case& c : cases)
        EXPECT_STREQ(ReplyClassName(ClassifyReply(S::EndOfData, c.line)), ReplyClassName(c.expected))
            << c.server << ": " << c.line;
    // Only at the end of the data.
    EXPECT_STREQ(ReplyClassName(ClassifyReply(S::RcptTo, "552 5.3.4 Message too big for system")),
                 ReplyClassName(R::Unclassified));
}

// A status code counts only when all of these hold: it directly follows the reply code and its
// separator, its class digit equals the reply code's first digit, and its middle and last parts
// have one to three digits each. It must also end at a space or at the end of the line. Otherwise
// the result is "".
TEST(DeliveryReplyReactionsTest, EnhancedStatusCodeFollowsTheReplyCode)
{
    EXPECT_EQ(EnhancedStatusCode("554 5.3.4 Message too big"), "5.3.4");
    EXPECT_EQ(EnhancedStatusCode("250-2.1.0 ok"), "2.1.0");
    // Three-digit subject and detail parts are still within range.
    EXPECT_EQ(EnhancedStatusCode("550 5.123.456"), "5.123.456");
    EXPECT_EQ(EnhancedStatusCode("552 Message size exceeds"), "");
    // A class of 4 behind reply code 554 does not agree, so no code is returned.
    EXPECT_EQ(EnhancedStatusCode("554 4.3.4 class differs"), "");
    // A trailing letter makes the last part more than digits.
    EXPECT_EQ(EnhancedStatusCode("554 5.3.4x"), "");
    // A four-digit subject part is over the three-digit limit.
    EXPECT_EQ(EnhancedStatusCode("554 5.1234.4 subject too long"), "");
    EXPECT_EQ(EnhancedStatusCode("554 5..4"), "");
    // A bare reply code with nothing behind it yields "".
    EXPECT_EQ(EnhancedStatusCode("554"), "");
}

TEST(DeliveryReplyReactionsTest, TableHoldsEveryListEntry)
{
    // Counts the rows of the table for one stage and class; the table is fetched again on each
    // call.
    const auto count = [](S stage, R replyClass) {
        const auto rows = DeliveryReplyReactions();
        return std::count_if(rows.begin(), rows.end(),
                             [&](const ReplyPattern& p) { return p.stage == stage && p.replyClass == replyClass; });
    };
    // Five MAIL FROM rows lead to SenderFiltered.
    EXPECT_EQ(count(S::MailFrom, R::SenderFiltered), 5);
    // 32 = 1 start match + 31 list entries.
    EXPECT_EQ(count(S::RcptTo, R::UnknownRecipient), 32); // the start match and the 31 list entries
    // Four RCPT TO rows mean the sender was refused at the recipient.
    EXPECT_EQ(count(S::RcptTo, R::SenderRefusedAtRecipient), 4);
    // The 7 texts, the status codes x.3.4 and x.2.3, and 552.
    EXPECT_EQ(count(S::EndOfData, R::TooLarge), 10);
    // 53 end-of-data rows lead to SpamOrPolicy.
    EXPECT_EQ(count(S::EndOfData, R::SpamOrPolicy), 53);
}

// The reply code is the number at the very start of the line, read up to a space or hyphen; a line
// that does not start with digits yields 0.
TEST(DeliveryReplyReactionsTest, ReplyCodeIsTheLeadingNumber)
{
    EXPECT_EQ(SmtpReplyCode("250 ok"), 250);
    EXPECT_EQ(SmtpReplyCode("250-more"), 250);
    // Digits later in the line do not count.
    EXPECT_EQ(SmtpReplyCode("ok 250"), 0);
    // An empty line yields 0, not an error.
    EXPECT_EQ(SmtpReplyCode(""), 0);
}

} // namespace

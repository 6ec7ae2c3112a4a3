/*
 * Rewrites a refused outgoing message as a MIME notification to the postmaster. TurnIntoBounce
 * builds the new header and the explanatory text part, then has the message wrap its own text as
 * the attached part under the same boundary, and only then turns the message into an incoming one.
 */
#include "ZelmorSrv/relay/RelayBounce.h"

#include "common/ktUtil.h"
#include "message/MessageStore.h"
#include "message/cMessage.h"

namespace {

// The paragraph that says why, and the line that leads to the refusal text.
struct Explanation {
    const char* why;
    const char* lead;
};

// RecipientsRefused gets its own wording; RefusedTooOften, and any value the switch does not list,
// falls through to the general text.
Explanation ExplanationOf(BounceReason reason)
{
    switch (reason) {
    case BounceReason::RecipientsRefused:
        return {"The attached message went to its other recipients, but the provider's SMTP server refused the "
                "recipients below for good, so it could not be sent to them.",
                "These recipients were refused:"};
    case BounceReason::RefusedTooOften:
        break;
    }
    return {"The attached message could not be sent. The Zelmor SMTP service aborted sending of this message after 3 "
            "unsuccessful attempts.",
            "This was the error encountered last when sending the message:"};
}

} // namespace

void TurnIntoBounce(cMessage& message, const std::string& postmaster, const std::string& domain, BounceReason reason)
{
    const Explanation explanation = ExplanationOf(reason);
    // The boundary is built from a fresh message file stem, so that each notification gets its
    // own.
    const std::string boundary = "------=_NextPart_" + NewMessageFileStem();
    std::string head;
    const auto line = [&head](const std::string& text) {
        head += text;
        head += "\r\n";
    };
    line("To: " + postmaster);
    line("From: Zelmor outgoing SMTP <" + postmaster + ">");
    head += GetRfc822DateLine(); // ends with its own CR LF
    line("Message-ID: " + message.OwnMessageId(domain));
    line("MIME-Version: 1.0");
    line("Content-Type: Multipart/Mixed;");
    line("  boundary=\"" + boundary + "\"");
    line("Subject: Could not send attached message");
    line("");
    line("This is a multi-part message in MIME format.");
    line("");
    line("--" + boundary);
    line("Content-Type: text/plain;");
    line("Content-Transfer-Encoding: 7bit");
    line("");
    line(explanation.why);
    line("");
    line(explanation.lead);
    line("");
    // May span several lines: BounceRefused joins one refusal per recipient with CR LF.
    line(message.m_RelayError);
    line("");
    line("--" + boundary);
    line("Content-Type: message/rfc822;");
    line("\tname=\"errormail.eml\"");
    line("Content-Transfer-Encoding: 7bit");
    line("Content-Disposition: attachment;");
    line("\tfilename=\"errormail.eml\"");
    line("");
    message.WrapAsAttachment(head, boundary);

    // Reached only when WrapAsAttachment did not throw, so a failed rewrite leaves the kind, the
    // recipients and the attempt count as they were.
    message.m_nType = 0;
    message.m_bDistribute = false;
    message.m_ForwardAllTo = postmaster;
    message.m_nRelayAttempts = 0;
    message.m_RelayError.clear();
}

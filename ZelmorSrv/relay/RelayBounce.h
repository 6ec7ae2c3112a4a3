#pragma once
// The notification that takes an outgoing mail the relay server refused
// back to the postmaster: the message file is rewritten in place as a MIME
// mail to the postmaster that says why (the refusal text, m_RelayError) and
// carries the refused mail as a message/rfc822 attachment, byte for byte;
// the message becomes an incoming one (kind 0) for the postmaster alone, so
// the next delivery to the company server hands it over. It never goes to
// the sender of the refused mail.

#include <string>

class cMessage;

// Why the mail comes back: the server refused the whole mail too often, or
// refused some recipients for good while others took it (m_RelayError then
// names each of them with its refusal, one a line).
enum class BounceReason { RefusedTooOften, RecipientsRefused };

// The notification's Message-ID is the message's own one at `domain`
// (cMessage::OwnMessageId). Throws ktException when the file cannot be
// rewritten; the message is then unchanged.
void TurnIntoBounce(cMessage& message, const std::string& postmaster, const std::string& domain,
                    BounceReason reason = BounceReason::RefusedTooOften);

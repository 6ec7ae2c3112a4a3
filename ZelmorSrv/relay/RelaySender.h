#pragma once
// The sender of the outgoing relay: one SMTP connection to the provider's
// server (Out_SMTP_Server, Out_SMTP_Port) that hands over every outgoing
// message (kind 1) of the queue, in queue order, then tidies and saves the
// queue. The mail cycle calls it (CMailCycle::SendOutgoingMail); it knows no
// cycle, only its context (CheckContext.h: the settings, the log, the
// warning sink, the queue) and the queue's owner. With Out_SMTP_TLS the
// connection speaks TLS from the first byte, with or without authentication.
//
// Authentication (Out_SMTP_needs_Auth): EHLO, then AUTH PLAIN with
// Out_SMTP_Username and Out_SMTP_Password, and only inside TLS: from the first
// byte when Out_SMTP_TLS is set, else after STARTTLS, which the server must
// offer in its EHLO reply. The server's certificate must verify against the
// trust store and name Out_SMTP_Server, as for every TLS connection of the
// service (ktSSLSocket). A server that offers no STARTTLS, or refuses it, gets
// no password: the connection ends with a line that says why. Without
// authentication the sender greets with HELO and sends no password at all.
//
// Per message: the distribution rules run once, before its first attempt (a
// word in its queue record remembers that they ran), so neither a "copy"
// rule nor a retry can copy a mail again; copies are outgoing messages of
// their own and go out in the same connection. A refusal of the sender, the
// DATA command or the text ends the connection, and so does a refusal of
// every recipient of a mail that no recipient has taken yet. A permanent
// refusal (5xx) counts against the message (m_nRelayAttempts, m_RelayError,
// kept in the queue file); a message refused kMaxRefusals times becomes a
// notification to the postmaster that carries it as an attachment
// (RelayBounce.h). Any other reply that is not the one wanted (a 4xx:
// greylisting, a full disk, a busy server) counts nothing: the message stays
// queued and the gate's back-off (RelayBackOff.h) spaces the next tries.
// Every 2xx is an acceptance (251 included). A message the server accepted is reported to the owner at
// once (MessageSent), before anything else happens.
//
// Recipients one by one: once a recipient has taken the mail, the others'
// refusals no longer hold it back. The text goes to those the server
// accepted; a recipient refused for good (5xx) is final at once and comes
// back to the postmaster in a notification of its own (a copy of the mail,
// BounceReason::RecipientsRefused), made once; a recipient refused for now
// (4xx) keeps the mail queued for it alone: the owner keeps the recipients
// whose outcome is final with the message (FinalRecipients), so a later
// connection, spaced by the back-off, asks only the others. A mail with
// such recipients left is not reported as sent until they are settled.
//
// Failures: a ktException of the connection (time-out, close, refusal) ends
// it without QUIT, is logged (message 61) and reported to the context's
// warning sink (a warning event with Enable_Eventlog); the message under way
// goes to the end of the queue. Nothing is thrown to the caller.
//
// Hostile input: the server's replies, bounded by SmtpClientSession and the
// socket, and quoted in the log only after StripControlChars. The addresses
// come from the listener's envelope through ExtractAddresses; commands with a
// line break are refused by SmtpClientSession. A server out of step, whose
// reply is already there when the data is to be sent, fails the connection
// (SmtpClientSession::CheckNothingBeforeData): the mail stays queued.
//
// Threads: the service thread. The socket pumps the thread's event loop while
// it waits; the owner keeps the settings and the queue unchanged meanwhile.

#include "ZelmorSrv/checks/CheckContext.h"
#include "common/SmtpClientSession.h"
#include "resources/TextId.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class cMessage;
class ktSSLSocket;

// What the sender needs from the one who owns the queue.
class RelayOwner {
public:
    virtual ~RelayOwner() = default;
    // The server accepted `message`: it must never be sent again, even when the
    // process dies before the queue file is written.
    virtual void MessageSent(const cMessage& message) = 0;
    // `message` became the service's own notification (no notification of its own).
    virtual void MarkMadeByService(cMessage& message) = 0;
    // The recipients of `message` whose outcome is final (they took it, or
    // refused it for good) while it stays queued for others; kept in its
    // queue record.
    virtual std::vector<std::string> FinalRecipients(const cMessage& message) const = 0;
    virtual void AddFinalRecipients(cMessage& message, const std::vector<std::string>& recipients) = 0;
    // Writes the queue file.
    virtual void SaveQueue() = 0;
};

class RelaySender {
public:
    // Socket time-out in seconds, but while the reply to the text is awaited.
    static constexpr int kSocketTimeout = 180;
    // Refusals after which a message goes back to the postmaster.
    static constexpr int kMaxRefusals = 3;
    // Bytes of message text per second of extra wait for the end-of-data reply.
    static constexpr std::int64_t kBytesPerExtraSecond = 3000;

    // Sends the outgoing mail of the context's queue.
    RelaySender(CheckContext context, RelayOwner& owner);
    ~RelaySender();
    RelaySender(const RelaySender&) = delete;
    RelaySender& operator=(const RelaySender&) = delete;

    // One connection for the whole queue, then the tidy-up and the save.
    void Run();

    // True when the queue holds an outgoing message that is not marked for deletion.
    static bool HasOutgoing(const cMessageQueue& queue);

private:
    void SendAll();
    // Connects, greets and, when asked, authenticates.
    void OpenSession();
    void Authenticate();
    // EHLO; every line of the reply must carry 250. True when it offers STARTTLS.
    bool Ehlo();
    void SendMessage(std::size_t index);
    // A recipient's refusal: the address and the refusal text.
    struct Refusal {
        std::string address;
        std::string text;
    };
    // What the recipients of one attempt answered.
    struct RecipientReplies {
        std::vector<std::string> accepted;
        std::vector<Refusal> refused;   // for good (5xx)
        std::vector<Refusal> deferred;  // for now (4xx)
        std::optional<SmtpReply> first; // the first refusal, of either kind
    };
    // RCPT TO for each of `addresses`; a reply that is neither an acceptance
    // nor a refusal ends the connection (Judge).
    RecipientReplies SendRecipients(std::size_t index, cMessage& message, const std::vector<std::string>& addresses);
    // After an attempt that some recipient took part in: logs the refusals;
    // the message is sent when no recipient is left for later, and those
    // refused for good get their notification.
    void Settle(std::size_t index, cMessage& message, const RecipientReplies& replies);
    // Queues the notification to the postmaster about the recipients `refused`.
    void BounceRefused(const cMessage& message, const std::vector<Refusal>& refused);
    // Reply classes (the first digit of the code).
    static constexpr int kPositive = 2;
    static constexpr int kIntermediate = 3;
    static constexpr int kTemporary = 4;
    static constexpr int kPermanent = 5;
    // Returns when `reply` is of the class `wanted`. Otherwise throws the
    // refusal; a permanent one (5xx) is first recorded on the message at
    // `index`, any other leaves the message as it was.
    void Judge(std::size_t index, cMessage& message, const SmtpReply& reply, int wanted, resources::TextId textId);
    void MoveToEnd(std::size_t index);
    void Tidy();
    std::string Greeting() const;

    CheckContext m_Context;
    // The sender only reads the settings.
    const Zelmor_Configuration& m_Settings;
    cMessageQueue& m_Queue;
    Dialog_with_Logfile_and_Trigger& m_Log;
    RelayOwner& m_Owner;
    std::unique_ptr<ktSSLSocket> m_Socket;
    std::unique_ptr<SmtpClientSession> m_Session;
    // The index of the message being sent; npos while none is.
    std::size_t m_nInTransfer;
};

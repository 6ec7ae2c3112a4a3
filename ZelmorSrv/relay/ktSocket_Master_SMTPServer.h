#pragma once
// The SMTP listener of the outgoing relay: the receiving end to which the
// company's mail server hands mail meant for the outside world. It accepts
// connections (ktSMTP_Server_Socket), owns them, and passes every mail
// received completely to its inbox as an outgoing message (kind 1). No step
// of the service opens it; the port setting meant for it is In_SMTP_Port.
//
// Hostile input: anyone who reaches the port. Only this machine and the
// company's mail server may hand over mail (SmtpListenerPeers); anyone else
// is answered 421 and closed (a 4xx: a company server whose new address is
// not known yet tries again), logged at most once every kRefusalLogMillis.
// The limits (SmtpListenerLimits) bound the connections held at once, the
// text waiting for its line end, the recipients of a mail, the bytes of a
// mail, the time for one command and the time for one mail's text; a further
// connection is answered 421 and closed.
//
// Ownership: connections are deleted only from a posted task, never inside
// one of their own handlers; a destroyed listener closes and deletes every
// connection still held (their unfinished mails go with them).
// Threads: the service thread only.

#include "ZelmorSrv/relay/SmtpListenerPeers.h"
#include "common/ktListeningSocket.h"
#include "platform/eventloop/Clock.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class cMessage;
class ktSMTP_Server_Socket;

struct SmtpListenerLimits {
    std::size_t maxConnections = 16;
    // Bytes of one line, its CR LF included (a command or a line of text).
    std::size_t maxLineBytes = 64 * 1024;
    std::size_t maxRecipients = 100;
    // Bytes of one mail's text as stored.
    std::int64_t maxMessageBytes = 50LL * 1024 * 1024;
    // Time for the next whole command line after a reply, however many bytes
    // of it trickle in; then the connection is closed.
    platform::Millis commandMillis = 5 * 60 * 1000;
    // Time for a mail's whole text, from the 354 to its dot line.
    platform::Millis mailMillis = 10 * 60 * 1000;
};

class ktSocket_Master_SMTPServer : public ktListeningSocket<ktSMTP_Server_Socket> {
public:
    // Takes a finished mail, already on disk: queues it for the relay sender.
    // Throws ktException when it cannot; the client is then told to try again.
    using Inbox = std::function<void(cMessage& message)>;

    // Refusals of peers are logged at most this often.
    static constexpr platform::Millis kRefusalLogMillis = 60 * 1000;

    // `companyServer` names the company's mail server (the host delivery
    // sends to), read again at each look-up; without it only this machine
    // may hand over mail.
    ktSocket_Master_SMTPServer(Inbox inbox, SmtpListenerLimits limits = {},
                               SmtpListenerPeers::ServerName companyServer = {});
    ~ktSocket_Master_SMTPServer() override;

    void OnAccept(int error) override;
    // A connection has ended: it is deleted from a posted task.
    void OnChildClosed(ktSocket* child) override;

    // For the connections.
    const SmtpListenerLimits& Limits() const { return m_Limits; }
    const Inbox& GetInbox() const { return m_Inbox; }

private:
    // Answers and closes a peer that may not hand over mail.
    void Refuse(ktSMTP_Server_Socket& connection, const std::string& peer);

    Inbox m_Inbox;
    SmtpListenerLimits m_Limits;
    SmtpListenerPeers m_Peers;
    std::optional<platform::Millis> m_LastRefusalLogged;
};

#pragma once
// The SMTP listener of the outgoing relay: the receiving end to which the
// company's mail server hands mail meant for the outside world. It accepts
// connections (ktSMTP_Server_Socket), owns them, and passes every mail
// received completely to its inbox as an outgoing message (kind 1). No step
// of the service opens it; the port setting meant for it is In_SMTP_Port.
//
// Hostile input: anyone who reaches the port. The limits (SmtpListenerLimits)
// bound the connections held at once, the text waiting for its line end, the
// recipients of a mail, the bytes of a mail and the time a connection may
// stay silent; a further connection is answered 421 and closed.
//
// Ownership: connections are deleted only from a posted task, never inside
// one of their own handlers; a destroyed listener closes and deletes every
// connection still held (their unfinished mails go with them).
// Threads: the service thread only.

#include "common/ktListeningSocket.h"
#include "platform/eventloop/Clock.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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
    // A connection that sends nothing for this long is closed.
    platform::Millis idleMillis = 5 * 60 * 1000;
};

class ktSocket_Master_SMTPServer : public ktListeningSocket<ktSMTP_Server_Socket> {
public:
    // Takes a finished mail, already on disk: queues it for the relay sender.
    // Throws ktException when it cannot; the client is then told to try again.
    using Inbox = std::function<void(cMessage& message)>;

    ktSocket_Master_SMTPServer(Inbox inbox, SmtpListenerLimits limits = {});
    ~ktSocket_Master_SMTPServer() override;

    void OnAccept(int error) override;
    // A connection has ended: it is deleted from a posted task.
    void OnChildClosed(ktSocket* child) override;

    // For the connections.
    const SmtpListenerLimits& Limits() const { return m_Limits; }
    const Inbox& GetInbox() const { return m_Inbox; }

private:
    Inbox m_Inbox;
    SmtpListenerLimits m_Limits;
};

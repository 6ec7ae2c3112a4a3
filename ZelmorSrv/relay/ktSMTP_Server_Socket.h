#pragma once
// One connection of the relay's SMTP listener (ktSocket_Master_SMTPServer):
// the server side of an SMTP dialogue that takes mail into outgoing messages.
//
// Dialogue: the greeting "220 <Zelmor> SMTP outgoing relay Service ready" as
// soon as the connection is accepted (Start); then HELO or EHLO (answered
// alike, a single "250" line: no service extension is offered), and per mail
// MAIL FROM, RCPT TO (one or more), DATA and the text up to a line of one dot.
// NOOP and QUIT work in every state but the text; any other command (RSET and
// VRFY among them) is answered "500 unknown command". A known command in a state
// where it does not belong gets "503 Bad sequence of commands". "501 Syntax
// Error in command" refuses a command that holds a control character, and a
// MAIL or RCPT whose envelope the relay could not hand on: no angle brackets,
// a sender that is neither empty nor one envelope address, a recipient text
// without an address or with one that cannot stand in an envelope (the
// relay reads a recipient text with ExtractAddresses, as a list).
// Commands are read without regard to case. Several mails may follow each
// other on one connection.
//
// A mail is answered "250 OK" only once its file is complete and on disk
// and the inbox has queued it; when any of that fails it is answered 451 and
// its file goes. The file keeps its partial name (cMessage::kPartialSuffix)
// until the inbox has queued it, so a crash before the 250 never leaves a
// complete file that the next start would take for incoming mail. A mail
// that is not ended by its dot line (a new MAIL, the connection ending) never
// reaches the inbox, nor does one whose client is gone by its dot line (it
// cannot get the 250, and sends the mail again).
//
// Hostile input: every byte from the client. Limits of the listener: a line
// longer than maxLineBytes closes the connection (421); a recipient beyond
// maxRecipients (addresses, however many one RCPT lists) is refused (452); a text beyond maxMessageBytes is read to
// its end and refused (552); a command line not complete within
// commandMillis after the last reply, or a mail's text not ended within
// mailMillis after its 354, closes the connection (421): bytes that trickle
// in restart neither. NUL bytes become blanks. The mail is not trusted: its own
// X-ZELMOR headers are not obeyed.
//
// Threads: the service thread only.

#include "common/ktSocket.h"
#include "platform/eventloop/EventLoop.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class cMessage;
class ktSocket_Master_SMTPServer;

class ktSMTP_Server_Socket : public ktSocket {
public:
    // The steps of the dialogue (the numbers are those of the design's states).
    enum class State {
        Connected = 0,  // greeting not yet sent
        Ready = 1,      // MAIL expected
        Greeted = 2,    // greeting sent, HELO expected
        Sender = 3,     // sender known, RCPT expected
        Recipients = 4, // RCPT or DATA expected
        Text = 5,       // receiving the mail text
        Gone,           // closed; waiting to be deleted
    };

    explicit ktSMTP_Server_Socket(ktSocket_Master_SMTPServer& listener);
    // Discards an unfinished mail.
    ~ktSMTP_Server_Socket() override;

    // Once the connection is accepted: greets and starts the time limit.
    void Start();
    State GetState() const { return m_State; }

    void OnReceive(int error) override;
    // Sends what waits to be sent.
    void OnSend(int error) override;
    void OnOutOfBandData(int error) override;
    void OnConnect(int error) override;
    void OnClose(int error) override;
    // Sends `text` with a lone LF at its end made CR LF; never waits (what the
    // client does not take yet is sent on OnSend). Returns the count queued.
    int WriteLine(const std::string& text) override;

private:
    void ProcessLine(std::string_view line);
    void Command(std::string_view line);
    void TextLine(std::string_view line);
    void EndOfText();
    // Queues the finished mail and gives its file its own name. Throws
    // ktException when any step fails.
    void TakeMessage();
    // True when the client has closed the connection or it has failed.
    bool ClientGone();
    // Discards the current mail and its file.
    void DiscardMessage();
    void Flush();
    // Ends the connection after `reply` (when not empty).
    void Drop(const std::string& reply = {});
    // The time limit of what comes next: the mail's text in State::Text,
    // else the next command line.
    void StartTimeLimit();

    ktSocket_Master_SMTPServer& m_Listener;
    std::unique_ptr<cMessage> m_pMessage;
    State m_State = State::Connected;
    // Received text after the last complete line.
    std::string m_Unfinished;
    // Replies the client has not taken yet.
    std::string m_Backlog;
    // Addresses the current mail's recipients hold, as the relay reads them.
    std::size_t m_nAddresses = 0;
    // Bytes of the current mail's text; the text failed to be stored.
    std::int64_t m_nTextBytes = 0;
    bool m_bTextFailed = false;
    bool m_bTooLarge = false;
    platform::Timer m_TimeLimit;
};

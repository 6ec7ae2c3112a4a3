#pragma once
// The client side of one SMTP dialogue over a line socket: each command is
// written whole in one write (the socket sets TCP_NODELAY, so it leaves at
// once) and its reply is read to its last line before the next command goes
// out, one round trip per command. The session knows no mail cycle: it
// tracks the stage of the dialogue and hands the replies to its caller.
//
// Hostile input: every reply line comes from the server. A reply may run to
// at most kMaxReplyLines lines and must arrive whole within the socket's
// time-out (a limit of its m_Deadlines, so slow continuation lines cannot
// stretch it); a longer or later one fails the session (ktException), as do
// the socket's own limits (line length, time-outs, closed connection).
// A command is refused (ktException) when it holds a line break, so no text
// taken from mail or settings can add a command of its own.

#include "common/ktFormat.h"

#include <string>
#include <string_view>
#include <vector>

class ktSocket;

// The steps of the dialogue, in order; Rset may come between MailFrom and Data.
// Ehlo stands for HELO when the extensions are asked for; a client that
// starts TLS (StartTls) greets again with Ehlo and may then authenticate (Auth).
enum class SmtpStage { Greeting, Helo, Ehlo, StartTls, Auth, MailFrom, RcptTo, Rset, Data, EndOfData, Quit };

const char* SmtpStageName(SmtpStage stage);

// The last line of a reply (without its line end) and its code; the lines
// before it, of a reply of several lines, in `continued`.
struct SmtpReply {
    std::string line;
    int code = 0;
    std::vector<std::string> continued;
};

// The leading decimal number of `line`; 0 when it starts with no digit.
int SmtpReplyCode(std::string_view line);

// The text `id` with a server's reply line put in, its control characters
// taken out, for the log.
std::string QuotedReply(TextId id, const std::string& reply);
// The kinds of reply code: 2xx, 4xx and 5xx.
constexpr bool IsPositive(int code)
{
    return code >= 200 && code < 300;
}
constexpr bool IsTemporary(int code)
{
    return code >= 400 && code < 500;
}
constexpr bool IsPermanent(int code)
{
    return code >= 500 && code < 600;
}

class SmtpClientSession {
public:
    // Lines of one reply beyond which the server is taken to misbehave.
    static constexpr int kMaxReplyLines = 1000;

    explicit SmtpClientSession(ktSocket& socket) : m_Socket(socket) {}

    // Reads one reply: lines whose fourth character is "-" continue it; the
    // first line of 3 characters or fewer, or with another fourth character,
    // ends it.
    SmtpReply ReadReply(SmtpStage stage);
    // Writes `command` and CR LF in one write, then reads the reply.
    SmtpReply Command(SmtpStage stage, std::string_view command);
    // Writes `command` and CR LF without waiting for a reply.
    void Send(SmtpStage stage, std::string_view command);
    // Called after 354, before the mail's data: nothing may come from the
    // server now. A line already here answers a command before its time, and
    // read after the data it would be taken for the reply to the end of the
    // mail, which the server never gave; so it fails the session
    // (ktException), and the mail stays queued.
    void CheckNothingBeforeData();

    ktSocket& Socket() { return m_Socket; }
    // The stage of the last command written or reply read.
    SmtpStage Stage() const { return m_Stage; }

private:
    ktSocket& m_Socket;
    SmtpStage m_Stage = SmtpStage::Greeting;
};

#pragma once
// The client side of one SMTP dialogue over a line socket: each command is
// written whole in one write (the socket sets TCP_NODELAY, so it leaves at
// once) and its reply is read to its last line before the next command goes
// out, one round trip per command. The session knows no mail cycle: it
// tracks the stage of the dialogue and hands the replies to its caller.
//
// Command pipelining (RFC 2920), for a server whose EHLO reply offers it
// (OffersExtension): SendAhead writes a group of commands in one write, and
// Command then takes their replies in order, one for each command it is given
// that is the next of the group, so the caller's dialogue reads as if each
// command went out alone. When the caller turns to another command while
// replies of the group are still awaited, the session first reads and drops
// those replies (LeaveSentAhead below): the server's state is what the
// one-at-a-time dialogue would have left, and no recipient of the group can
// get mail text the caller did not send it. At most kMaxSentAhead commands
// go out in one write: the server's replies pile up unread while we write,
// so a group without a cap (a mail naming thousands of recipients) could
// fill both sides' socket buffers and block the write until its time-out.
// The rest of the group follows, up to the cap again, once the replies of
// the commands before are taken and the caller gives its next command.
//
// Hostile input: every reply line comes from the server. A reply may run to
// at most kMaxReplyLines lines and must arrive whole within the socket's
// time-out (a limit of its m_Deadlines, so slow continuation lines cannot
// stretch it); a longer or later one fails the session (ktException), as do
// the socket's own limits (line length, time-outs, closed connection).
// A command is refused (ktException) when it holds a line break, so no text
// taken from mail or settings can add a command of its own.

#include "common/ktFormat.h"

#include <cstddef>
#include <deque>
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

// A command line (without CR LF) and the stage it begins.
struct SmtpCommand {
    SmtpStage stage;
    std::string text;
    bool operator==(const SmtpCommand&) const = default;
};

// The leading decimal number of `line`; 0 when it starts with no digit.
int SmtpReplyCode(std::string_view line);

// The text `id` with a server's reply line put in, its control characters
// taken out, for the log.
std::string QuotedReply(TextId id, const std::string& reply);
// The enhanced status code (RFC 3463) that follows the reply code of `line`:
// "5.3.4" of "554 5.3.4 Message too big for system". "" when none stands
// there, or when its class is not the first digit of the reply code.
std::string_view EnhancedStatusCode(std::string_view line);
// True when a reply to EHLO names the extension `keyword` (any case) on one
// of its lines after the first (which names the server), alone or followed by
// parameters: "250-PIPELINING", "250 SIZE 10240000".
bool OffersExtension(const SmtpReply& ehlo, std::string_view keyword);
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
    // Commands written ahead in one write at most.
    static constexpr std::size_t kMaxSentAhead = 100;
    // The least wait for the reply to the end of a mail's data, once the
    // server has the whole text: the 10 minutes of RFC 5321 (4.5.3.2.6). A
    // client that gives up sooner leaves a mail that the server may still
    // accept, and sends it again.
    static constexpr int kEndOfDataReplyMinimum = 10 * 60;

    explicit SmtpClientSession(ktSocket& socket) : m_Socket(socket) {}

    // Reads one reply: lines whose fourth character is "-" continue it; the
    // first line of 3 characters or fewer, or with another fourth character,
    // ends it.
    SmtpReply ReadReply(SmtpStage stage);
    // Reads the reply to the end of a mail's data. The wait for it starts
    // once the server has taken the last byte of the text (ktSocket::
    // WaitUntilTaken, whose silence is bounded by `timeoutSeconds` from the
    // last byte taken, however long a slow server takes the whole text), or
    // as soon as the server answers early; the reply may then take
    // `timeoutSeconds`, and never less than kEndOfDataReplyMinimum.
    SmtpReply ReadEndOfData(int timeoutSeconds);
    // Writes `command` and CR LF in one write, then reads the reply. When
    // `command` is the next command of the group sent ahead, it is not
    // written again: its reply is read (the group's next commands are written
    // first when all those written before are answered). Any other command
    // first leaves the group (below).
    SmtpReply Command(SmtpStage stage, std::string_view command);
    // Writes `command` and CR LF without waiting for a reply, after leaving
    // the group sent ahead (below).
    void Send(SmtpStage stage, std::string_view command);
    // Writes the commands of `group`, each with CR LF, the first
    // kMaxSentAhead in one write, and awaits their replies (after leaving an
    // earlier group whose replies are still awaited). A command that holds a
    // line break ends the group unsent, with the commands after it: given to
    // Command, it fails there as it would alone. A group that is already
    // sent and awaited as it stands (behind the text of the mail before, by
    // AheadText) is not written again.
    void SendAhead(const std::vector<SmtpCommand>& group);
    // Takes `group` as SendAhead does, but returns the text of its first
    // write instead of writing it: the caller writes it at once, behind the
    // final "." of a mail's text in the same write, so that the server reads
    // both at once (RFC 2920 lets a group follow the end of the data) and
    // answers both in one write. Returns "" and takes nothing while replies
    // are awaited.
    std::string AheadText(const std::vector<SmtpCommand>& group);
    // Discards the lines that the server sent unasked, unless replies of
    // commands sent ahead are awaited (they could be among them).
    void DropUnasked();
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
    void Write(SmtpStage stage, std::string_view command);
    // Reads and drops the replies of the commands sent ahead, before the
    // caller's own command at `next`. The transaction they leave must not
    // deliver anything: a DATA answered with 354 although no recipient of
    // the group was accepted gets an empty text ("." alone), which the server
    // cannot deliver to anyone; one answered with 354 while a recipient of
    // the group was accepted fails the session (ktException), since only
    // closing the connection ends that text undelivered. A sender or
    // recipient of the group that was accepted is reset with RSET unless
    // `next` is RSET itself. Before QUIT the replies are not awaited: the
    // server may be gone already, and closing the connection ends whatever
    // the group left open.
    void LeaveSentAhead(SmtpStage next);
    // The commands of `group` before the first that holds a line break.
    static std::vector<SmtpCommand> Sendable(const std::vector<SmtpCommand>& group);
    // True when `group` is the group sent ahead, none of its replies taken yet.
    bool Awaits(const std::vector<SmtpCommand>& group) const;
    // Takes the next commands of the group, up to kMaxSentAhead, as sent
    // ahead and returns their text.
    std::string TakeAhead();
    // Writes the text of TakeAhead in one write.
    void WriteAhead();

    ktSocket& m_Socket;
    SmtpStage m_Stage = SmtpStage::Greeting;
    // The commands sent ahead whose replies are awaited, in order.
    std::deque<SmtpCommand> m_SentAhead;
    // The commands of the group not written yet, in order.
    std::deque<SmtpCommand> m_Unsent;
};

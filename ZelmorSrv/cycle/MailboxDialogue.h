#pragma once
// What the message intake needs from a mailbox protocol (POP3 or IMAP), after
// the login: the listing, the retrieval command, the message's lines with the
// end test, the completion check, the deletion command and the end of the
// dialogue. The protocol code knows no queue, no records and no settings
// beyond the account's server and user; the intake (MessageIntake.h) does
// everything else.
//
// Pipelining: retrieval and deletion commands are sent (SendRetrieval,
// SendDeletion) apart from the reading of their answers (StartRetrieval,
// Delete), so that up to Window() retrievals or DeletionWindow() deletions
// wait for their answers at once and the server never waits for the client's
// next command. Commands sent one after another without an answer read
// between them go out together in one write (PendingCommands): a burst costs
// one send and reaches the server in one segment. Answers are read in the
// order the commands were sent. Leftover lines are drained before a
// command only when no answer is outstanding. Memory stays bounded: answers
// not yet read wait in TCP flow control (the socket bounds what it reads ahead).
//
// The windows follow the link: each dialogue times the exchanges of its
// commands sent alone (login, listing) and takes the shortest as the round
// trip. On loopback the windows are the dialogue's own; a server farther away
// gets more commands in flight (LinkWindow), so that it has the next command
// while its answers are on their way, up to kMostGrowth times as many (small
// enough that the answers of a whole window still fit the socket buffers).
//
// Every operation throws ktException with a user-visible text when the server
// refuses, the connection fails or a wait runs out. A failure while a message
// is being read (NextLine, CheckCompletion) leaves the dialogue able to go on:
// the next answer read first reads the rest of the interrupted answer, so the
// dialogue stays in step with the server; when that fails, it throws.
//
// A fault of one mail that leaves the dialogue in step (the server refused
// that mail, it fell far short of its listed size, a line too long) is thrown
// as MailFault from StartRetrieval or NextLine: that mail counts as failed,
// and the next one follows over the same connection. A fault that leaves the
// framing in doubt is thrown as FramingInDoubt: the connection ends there. A server may answer pipelined retrievals out
// of turn (IMAP allows it): an answer that came before its turn is passed over, and its mail's StartRetrieval throws a
// MailFault that asks for the mail again (AskAgain), which is no failure of the mail.
//
// Hostile input: every line comes from the mail server; the socket bounds the
// length of a line, the dialogues parse numbers with range checks. A listing
// holds each message number once and at most ListingLimit() entries, however
// many messages the server claims (an IMAP EXISTS count is never taken as a
// number of entries to make): the messages past the limit are listed in a
// later pass.

#include "ZelmorSrv/cycle/CycleRecords.h"
#include "common/ktException.h"
#include "platform/eventloop/Clock.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

class ktAbstractSocket;

// One mail failed, and the dialogue is still in step with the server: the
// next mail follows over the same connection. With KeepsText the text read
// so far is all the server gave of the mail and is kept aside as received.
class MailFault : public ktException {
public:
    MailFault(std::string text, bool keepText, bool askAgain = false)
        : ktException(std::move(text)), m_bKeepText(keepText), m_bAskAgain(askAgain)
    {
    }
    bool KeepsText() const { return m_bKeepText; }
    // The server sent the mail's answer out of turn and it was passed over:
    // the mail is to be asked for again, alone.
    bool AskAgain() const { return m_bAskAgain; }

private:
    bool m_bKeepText;
    bool m_bAskAgain;
};

// What put the framing of a POP3 connection in doubt. Each kind names the
// mail it blames: the one whose answer or text was being read.
enum class Doubt {
    Unanswered,   // its retrieval was not answered within the time-out, or text stood in its answer's place
    NotEnded,     // its text did not end within the time-out
    NotConfirmed, // the answer behind its end line did not repeat its listing
    Closed,       // the server closed the connection
};

// What each doubt costs: whether the mail it names fails (counted towards
// being stuck, MailFailures.h; the text that came is kept in "badmail"), and
// whether the account is connected again at once, up to kMostReconnects
// times per account and cycle. A closed connection is no fault of the mail
// being read: it stays on the server and is asked for again.
struct DoubtRule {
    Doubt doubt;
    bool failsMail;
    bool reconnects;
};
inline constexpr std::array<DoubtRule, 4> kDoubtRules{{
    {Doubt::Unanswered, true, true},
    {Doubt::NotEnded, true, true},
    {Doubt::NotConfirmed, true, true},
    {Doubt::Closed, false, true},
}};
// Connections after the first that one account gets in one cycle after
// doubts; then it waits for the next cycle.
inline constexpr int kMostReconnects = 8;

// The framing of the connection is in doubt (Doubt): the server may have run
// answers into one another, so no mail read and not yet confirmed is kept,
// and no command follows: a POP3 server deletes nothing when the connection
// ends without QUIT.
class FramingInDoubt : public ktException {
public:
    FramingInDoubt(std::string text, Doubt doubt) : ktException(std::move(text)), m_Doubt(doubt) {}
    Doubt Kind() const { return m_Doubt; }
    const DoubtRule& Rule() const
    {
        return *std::find_if(kDoubtRules.begin(), kDoubtRules.end(),
                             [this](const DoubtRule& rule) { return rule.doubt == m_Doubt; });
    }

private:
    Doubt m_Doubt;
};

// A line of a mail longer than the socket keeps was read through and dropped
// (ktLineTooLong): the mail fails, and the dialogue is in step once the rest
// of the mail is read away. Bytes() is the line's length as received.
class LineDropped : public MailFault {
public:
    LineDropped(std::string text, std::uint64_t bytes) : MailFault(std::move(text), false), m_nBytes(bytes) {}
    std::uint64_t Bytes() const { return m_nBytes; }

private:
    std::uint64_t m_nBytes;
};

// The size rule of a mail whose text ended, with `read` bytes (line ends
// included, transparency dots removed) over `lines` lines against its
// `listed` size. Some servers list estimated sizes, a few percent above or
// below what they send, so a size alone says little: FellShort holds when
// the text is shorter than any estimate explains, less than half the listed
// size (one byte per line and 64 bytes allowed for): the mail was cut off.
// It never frames a mail.
bool FellShort(long long listed, long long read, long long lines);

class MailboxDialogue {
public:
    // Where a dialogue logs what it retries and the pause it makes between
    // retries (a pump of the event loop on its clock, never a plain sleep).
    using LogSink = std::function<void(const std::string&)>;
    using Pause = std::function<void(int milliseconds)>;

    virtual ~MailboxDialogue() = default;

    // Checks the greeting and logs in. Throws with texts 36, 37 or 38.
    virtual void Login(const std::string& greeting, const std::string& user, const std::string& password) = 0;
    // Lists the mailbox: one entry per message with number, size and UID key
    // (empty when the server gives none), in server order.
    virtual void List(std::vector<cPOP_Message>& list) = 0;
    // True when the listed entries carry UID keys.
    virtual bool UsesUidKeys() const = 0;
    // The server's stamp of the UIDs listed (IMAP UIDVALIDITY): a new stamp
    // means that UIDs seen before name other mails now. "" when the protocol
    // has none.
    virtual std::string UidValidity() const { return {}; }
    // How many retrieval commands may wait for their answers at once: 1 when
    // the server takes one command at a time.
    virtual std::size_t Window() const = 0;
    // How many deletion commands may wait for their answers at once: 1 when
    // the server takes one command at a time.
    virtual std::size_t DeletionWindow() const = 0;
    // Sends the retrieval command of `entry`.
    virtual void SendRetrieval(const cPOP_Message& entry) = 0;
    // Reads and checks the first reply of the oldest retrieval sent, which is
    // that of `entry`.
    virtual void StartRetrieval(const cPOP_Message& entry) = 0;
    // The next line of the message text (line end kept, transparency undone)
    // in `line`; false once the message is complete.
    virtual bool NextLine(std::string& line) = 0;
    // Appends to `text` the lines of the message text that follow and have
    // come, as NextLine would give them one by one, no more than `maxBytes`
    // in all, without waiting; returns the bytes appended. 0 when the next
    // line is to be read with NextLine: it has not come whole yet, it is too
    // long, or one of NextLine's checks looks at it (the end of the text, a
    // transparency dot, the end of a literal inside it).
    virtual std::size_t NextLines(std::string& /*text*/, std::size_t /*maxBytes*/) { return 0; }
    // Checks the server's confirmation of the oldest message whose text was
    // read and whose confirmation is still open, that of `entry`: true when
    // it was positive; throws ktException when it was not; false when it has
    // not come yet because the answer to a later command came first (a
    // server may run pipelined commands side by side), or because it comes
    // with the answer to a later command. With no commands in flight, the
    // confirmation always comes.
    virtual bool CheckCompletion(const cPOP_Message& entry) = 0;
    // Sends the command that marks the message of `entry` deleted; a dialogue
    // that marks several messages with one command may hold it until the
    // next Delete, which then sends one command for all those held.
    virtual void SendDeletion(const cPOP_Message& entry) = 0;
    // Reads and checks the answer of the oldest deletion sent, that of `entry`.
    virtual void Delete(const cPOP_Message& entry) = 0;
    // Ends the dialogue (QUIT or LOGOUT); true when the server confirmed that
    // the deletions asked for take effect.
    virtual bool End() = 0;

    // A window grows by its base size for every kMillisPerGrowth of round
    // trip, up to kMostGrowth times the base.
    static constexpr platform::Millis kMillisPerGrowth = 16;
    static constexpr std::size_t kMostGrowth = 4;
    // The shortest exchange of a command alone timed so far (0 before one).
    platform::Millis RoundTrip() const { return m_RoundTrip.value_or(0); }

    // The most entries a listing may hold, whatever the caller asks for:
    // about 100 MB of entries.
    static constexpr std::size_t kMaxListedMessages = 1000000;
    // Lets List give at most `entries` entries (kMaxListedMessages at most).
    void LimitListing(std::size_t entries) { m_nListingLimit = std::min(entries, kMaxListedMessages); }
    std::size_t ListingLimit() const { return m_nListingLimit; }
    // How many messages the server named in the last listing, those past
    // the listing limit included (0 before a listing).
    std::size_t MailboxCount() const { return m_nMailboxCount; }

protected:
    void NoteMailboxCount(std::size_t count) { m_nMailboxCount = count; }
    // The start of an exchange, on the thread's event loop clock.
    static platform::Millis ExchangeStart();
    // The command sent alone at `start` (ExchangeStart) has been answered.
    void Answered(platform::Millis start);
    // How many commands of a kind whose loopback window is `base` may wait
    // for their answers at once over this connection's link.
    std::size_t LinkWindow(std::size_t base) const;

private:
    std::optional<platform::Millis> m_RoundTrip;
    std::size_t m_nListingLimit = kMaxListedMessages;
    std::size_t m_nMailboxCount = 0;
};

// The message numbers of one listing as the server names them: each number
// is taken once (a number named again would queue its mail twice), and no
// more than the limit.
class ListedNumbers {
public:
    explicit ListedNumbers(std::size_t limit) : m_nLimit(limit) {}
    // True when `number` is to be listed: not taken before, and room left.
    bool Take(int number);
    // True when a number was dropped for want of room.
    bool Cut() const { return m_bCut; }
    // The numbers offered, each taken one once (one past the limit that the
    // server names twice counts twice).
    std::size_t Named() const { return m_nNamed; }

private:
    std::size_t m_nLimit;
    std::size_t m_nNamed = 0;
    std::unordered_set<int> m_Taken;
    bool m_bCut = false;
};

// Commands of a dialogue waiting to be sent: those sent one after another go
// out in one write, which the dialogue makes before it reads an answer.
class PendingCommands {
public:
    // Appends one whole command (with its CR LF).
    void Add(std::string_view command) { m_Text += command; }
    // Writes the waiting commands, if any, in one write.
    void Flush(ktAbstractSocket& socket);

private:
    std::string m_Text;
};

// Throws ktException when a user name or password holds a CR, LF or NUL, which
// would end the login command early and let the rest be read as a command.
void CheckLoginText(std::string_view user, std::string_view password);

// The text of a received line as read: throws ktException (68) when the
// socket cut off text that came slower than its progress floor, (98) when
// the connection closed with nothing read, so a message cut off is never
// taken as complete; throws LineDropped for a line too long to keep, which
// the socket dropped.
std::string ReadMessageLine(ktAbstractSocket& socket);
// The same into `line`, whose memory is kept for the next line: the form for
// the lines of a message text.
void ReadMessageLine(ktAbstractSocket& socket, std::string& line);
// ReadMessageLine for a reader that passes over text (the rest of a failed
// mail): a line too long to keep comes as "". Returns the line's length as
// received.
std::uint64_t PassOverLine(ktAbstractSocket& socket, std::string& line);

// The decimal number at the start of `text` (after leading white space), as
// the C library's atoi reads it; 0 when there is none, clamped to the int range.
int LeadingNumber(std::string_view text);

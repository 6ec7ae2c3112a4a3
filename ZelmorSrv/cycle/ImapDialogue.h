#pragma once
// The IMAP dialogue of a mailbox connection: LOGIN, SELECT INBOX, the listing
// (SEARCH UNDELETED, or every message up to the EXISTS count when SEARCH is
// off or refused, then FETCH of UID and RFC822.SIZE over sets of messages),
// the body fetch with BODY.PEEK[] (the Seen flag stays as it is), STORE +FLAGS
// (\Seen \Deleted) over sets of messages, EXPUNGE and LOGOUT.
//
// Commands carry the tag "<counter>kt", the body fetch "zelmor<counter>kt";
// the counter starts at 1 with LOGIN. An answer ends at the line that carries
// the command's tag; untagged lines that do not answer the command (new mail,
// flag changes, unsolicited FETCH) are passed over, their literals included.
//
// The message text is the literal of the FETCH answer, read by its byte count:
// a line inside a mail that looks like the tagged completion or a closing
// parenthesis cannot end the mail early. What follows the literal must be the
// rest of the FETCH answer (further items, then its closing parenthesis);
// anything else is stray text of a mail longer than its literal, and the mail
// fails (MailFault) while the answer is read to its end. A FETCH refused with
// NO or BAD fails that mail only. EXPUNGE is sent only when this connection
// marked a message deleted.
//
// The UIDVALIDITY of the SELECT answer is kept (UidValidity).
//
// Sequence sets: the listing asks for the UIDs and sizes of up to
// kListingChunk messages with one FETCH over their set ("1:500,502"), and the
// deletions sent together go out as one STORE over their set. The server does
// the same work per message either way, but not per command, and the answers
// are matched by message number. A refused FETCH or STORE fails the listing
// or the deletions as a whole, as the refusal of one of its messages would.
//
// Pipelining (IMAP lets a client send commands without waiting): body
// fetches go out up to kPipelineWindow ahead on loopback, more over a slower
// link (the window follows its round trip, MailboxDialogue.h); deletions go
// out up to kDeletionWindow ahead whatever the link.
// Commands sent before the next answer is read go out in one write. Untagged answers
// come in the order the commands were sent and an untagged FETCH answer is
// matched to its command by the message number; a tagged completion may come
// after the answers to later commands (Dovecot runs pipelined FETCHes side by
// side), so completions are kept by tag until their command's turn, and a
// fetched message counts as confirmed (CheckCompletion) only once its own
// completion has come. The completion of a fetch whose reading failed is
// dropped when it comes. A body answer that comes before the answer to an
// earlier body fetch (Dovecot over TLS does that now and then) is passed
// over, and that fetch fails with a MailFault that asks for the mail again.
//
// Hostile input: every line comes from the mail server. Lines are bounded by
// the socket; a literal is read line by line as it arrives, never held whole;
// its byte count is parsed with a range check (kMaxLiteralBytes). A line of a
// literal too long for the socket is dropped and counted by its length, so
// the literal still ends where its count says; that mail fails.

#include "ZelmorSrv/cycle/MailboxDialogue.h"

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <span>

class ImapDialogue final : public MailboxDialogue {
public:
    // The largest literal accepted (a byte count beyond it is refused).
    static constexpr std::int64_t kMaxLiteralBytes = std::int64_t{1} << 40;
    // The greeting of servers whose SEARCH cannot be used.
    static constexpr std::string_view kNoSearchGreeting = "CUE IMAP4 Server ready";
    // Messages listed by one FETCH (UID RFC822.SIZE). One such command is in
    // flight at a time; its sequence set stays under 8,000 characters even
    // when no two of its message numbers (at most seven digits) follow each
    // other, within the command length that servers take.
    static constexpr std::size_t kListingChunk = 1000;
    // Body fetches sent ahead of their answers (the window slides: one goes
    // out for each mail read).
    // Dovecot over TLS answers some of them out of turn (each such mail is
    // fetched again alone); measured over a 50 ms link, as many with 16 in
    // flight as with 8 (10 to 25 per 500 mails), and the retrieval was faster.
    static constexpr std::size_t kPipelineWindow = 16;
    // Deletions sent ahead of their answers: those sent together go out as
    // one STORE when the first of them is read (Delete), so one STORE is in
    // flight at a time and its answer (one short line per message) is read
    // while nothing is being written (no deadlock). As many as one listing
    // FETCH names, so its sequence set stays within the same length: the
    // server's work per STORE command (an update of its index) weighs more
    // than its work per message (measured on Dovecot: 2,000 deletions in 32
    // STOREs of 64 took about 25 ms longer than in 3 larger ones), and each
    // STORE costs a round trip, so the window does not need to grow with the link.
    static constexpr std::size_t kDeletionWindow = kListingChunk;

    ImapDialogue(ktAbstractSocket& socket, const std::string& server, const std::string& user);

    void Login(const std::string& greeting, const std::string& user, const std::string& password) override;
    void List(std::vector<cPOP_Message>& list) override;
    bool UsesUidKeys() const override { return true; }
    std::string UidValidity() const override { return m_UidValidity; }
    std::size_t Window() const override { return LinkWindow(kPipelineWindow); }
    std::size_t DeletionWindow() const override { return kDeletionWindow; }
    void SendRetrieval(const cPOP_Message& entry) override;
    void StartRetrieval(const cPOP_Message& entry) override;
    bool NextLine(std::string& line) override;
    std::size_t NextLines(std::string& text, std::size_t maxBytes) override;
    bool CheckCompletion(const cPOP_Message& entry) override;
    void SendDeletion(const cPOP_Message& entry) override;
    void Delete(const cPOP_Message& entry) override;
    bool End() override;

private:
    enum class Step { Commands, InLiteral, AfterLiteral };

    using Untagged = std::function<void(const std::string&)>;

    // A command sent whose answer has not been taken up yet.
    struct Sent {
        std::string tag;
        int bodyOf = 0; // the message number of a body fetch, else 0
    };

    // Sends `command` with the next tag ("<n>kt " + command + CR LF, or with
    // the "zelmor" prefix for the body fetch of message `bodyOf`), after
    // finishing an interrupted fetch; leftover lines are discarded first only
    // when no completion is outstanding. The command waits in m_Unsent until
    // an answer is read.
    void Send(const std::string& command, int bodyOf = 0);
    // The oldest command sent whose answer has not been taken up, taken off
    // the list once the commands waiting are written and an interrupted fetch
    // before it has been read to its end.
    Sent TakeOldest();
    // Reads the answer of the oldest command in flight up to its tagged
    // completion and returns that line; untagged lines go to `untagged`.
    std::string Answer(const Untagged& untagged = {});
    // Send, then Answer.
    std::string Command(const std::string& command, const Untagged& untagged = {});
    // Reads up to the line tagged `tag` and returns it; every untagged line
    // goes to `untagged` (literals skipped).
    std::string ReadCompletion(const std::string& tag, const Untagged& untagged);
    // The next reply line: one read ahead first, then the socket's.
    std::string NextReply();
    // The socket's next reply line, after writing the commands waiting and
    // reading away the rest of a body fetch whose reading failed.
    std::string ReadReply();
    // Takes `line` when it completes another command whose completion is
    // outstanding: a server may run pipelined commands side by side and
    // complete them after answers to later ones (Dovecot does).
    bool KeepEarlyCompletion(const std::string& line);
    // Takes the stored completion of `tag` into `line`.
    bool TakeEarlyCompletion(const std::string& tag, std::string& line);
    // Reads up to the completion of the body fetch `tag` into `completion`;
    // false, with the line kept in m_ReadAhead, when the answer to the next
    // body fetch comes first.
    bool ReadUpToCompletion(const std::string& tag, std::string& completion);
    // The message number of the next body fetch in flight whose answer is to
    // come (those refused already have their completion); 0 when none.
    int NextBodyAnswer() const;
    // Notes `line` when it is the body answer of a later fetch in flight,
    // which is passed over (PassedOver).
    void NoteOutOfTurn(std::string_view line);
    // Reads the rest of an answer line that ends with a literal announcement.
    void SkipLiterals(std::string line);
    // Discards `count` bytes of a literal; returns the text after it on its line.
    std::string SkipBytes(std::int64_t count);
    // Counts a line of the literal that the socket dropped for its length.
    void CountDropped(std::uint64_t bytes);
    // Reads the rest of the body fetch's answer line after its literal (the
    // rest of the literal first when its reading failed); false when text
    // that belongs to no FETCH answer followed the literal.
    bool EndOfAnswer();
    // Ends a body fetch whose reading failed: the rest of its answer is read
    // away and its completion dropped when it comes.
    void FinishFetch();
    // Lists the messages `numbers` with FETCH (UID RFC822.SIZE) over sets of
    // up to kListingChunk of them.
    void ListNumbers(const std::vector<int>& numbers, std::vector<cPOP_Message>& list);

    ktAbstractSocket& m_Socket;
    std::string m_Server;
    std::string m_UidPrefix;
    int m_nTag = 1;
    bool m_bNoSearch = false;
    bool m_bMarkedDeleted = false;
    int m_nExists = 0;
    std::string m_UidValidity;

    // Commands sent but not yet written.
    PendingCommands m_Unsent;
    // Commands sent whose answer has not been taken up, oldest first.
    std::deque<Sent> m_InFlight;
    // Tags whose completion has not been read from the connection.
    std::set<std::string, std::less<>> m_Open;
    // Completions read before their command's turn, by tag.
    std::map<std::string, std::string, std::less<>> m_Completed;
    // Tags of failed body fetches: their completions are dropped.
    std::set<std::string, std::less<>> m_Abandoned;
    // Body fetches whose text was read and whose completion is still to be
    // checked, oldest first.
    std::deque<std::string> m_Unconfirmed;
    // Message numbers of the deletions sent since the last STORE.
    std::vector<int> m_DeletionsUnsent;
    // Deletions that the last STORE answered and Delete has not taken yet.
    std::size_t m_nDeletionsAnswered = 0;
    // The first line of the next body answer, read ahead while looking for a
    // completion that comes later.
    std::string m_ReadAhead;
    // Messages whose body answer came out of turn and was passed over.
    std::set<int> m_PassedOver;

    // The body fetch in progress.
    Step m_Step = Step::Commands;
    std::string m_FetchTag;
    std::int64_t m_nLiteralLeft = 0;
    std::int64_t m_nLiteral = 0; // the byte count of the literal
    int m_nNumber = 0;           // the message fetched
    int m_nListed = 0;           // its listed size
    std::string m_AfterLiteral;  // the answer line's text after the literal
};

// The IMAP sequence set of `numbers`, in their order: each run of numbers
// that follow one another as "first:last", joined by commas ("1:3,5,7:8").
std::string ImapSequenceSet(std::span<const int> numbers);

// The IMAP quoted-string form of `text`: backslash and double quote escaped.
std::string ImapQuoted(std::string_view text);

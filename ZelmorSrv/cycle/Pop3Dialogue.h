#pragma once
// The POP3 dialogue of a mailbox connection: USER and PASS, the listing with
// UIDL and LIST and their cross-check, RETR with the end test and the
// transparency rule, DELE and QUIT.
//
// Pipelining (RFC 2449): before the login the dialogue asks for the server's
// capabilities (CAPA) once; only when they list PIPELINING are several RETR or
// DELE commands sent before their answers are read (Window, DeletionWindow). A
// server that refuses CAPA or does not list PIPELINING gets one command at a
// time. The windows follow the link's round trip (MailboxDialogue.h). When
// CAPA lists UTF8 (RFC 6856), UTF-8 mode is asked for before the login, as
// the standard allows only there, so that a mail with
// raw 8-bit headers comes as it is (such a server may otherwise send a notice
// in its place); a refusal is passed over.
//
// A refused login names the reason the server gives with a response code
// (RFC 2449): LOGIN-DELAY (too soon after the last login) or IN-USE (another
// session holds the mailbox).
//
// Listing: UIDL is tried four times (each attempt sends it twice, with a
// pause of three seconds after a failed answer); a server that refuses it
// for good (-ERR, unless the answer says the refusal is temporary) is not
// asked again over the connection. With UIDL the LIST answer must name
// exactly the messages UIDL named. Without UIDL the entries carry no UID key
// (the intake then knows the mails by their header). When no listing attempt
// succeeds the dialogue throws. A listing cut at the listing limit is
// cross-checked only as far as UIDL was taken. A UID too long to keep is
// keyed by its digest (MailKeys.h), so the listing stays small.
//
// A message ends at its single-dot line, and only there: the server puts a
// second dot in front of every text line that begins with a dot, so no text
// of a mail can end it early or look like its end. What a mail says never
// changes the framing; the protections against servers that break it use
// only what the server does, its listed sizes and the order of its answers:
// - a single-dot line short of the listed size by more than an honest count
//   explains, or followed by text where the next answer belongs: the server
//   did not dot-stuff a line of the mail (the rest of it is read away) or sent
//   less than it listed (FellShort). A shortfall that an estimated size
//   explains is no fault: the mail is complete.
// - a server that does not end a mail with CR LF before its final dot puts
//   the dot on the mail's last line, where the listed size ends, and what
//   follows is its next answer. The text goes on until the next single-dot
//   line all the same; then, when what came after that last line was a
//   positive answer and a text of exactly the listed size of the next
//   retrieval in flight, that answer and mail were read into this one: the
//   mail fails, and the next is asked for again. With no retrieval in
//   flight, a NOOP is sent at such a line (when nothing else has come), so
//   that the server has an answer to give: one that answers it and then falls
//   silent for the account's time-out did not end the mail.
// Each such mail fails with a MailFault, in step.
//
// Hostile input: every line comes from the mail server. Lines are bounded by
// the socket; numbers are read with range checks (LeadingNumber).

#include "ZelmorSrv/cycle/MailboxDialogue.h"
#include "common/ktFormat.h"

#include <deque>
#include <optional>

class Pop3Dialogue final : public MailboxDialogue {
public:
    // Pause between the UIDL retries, in milliseconds.
    static constexpr int kRetryPauseMs = 3000;
    // UIDL commands sent in one listing attempt.
    static constexpr int kUidlSends = 2;
    // Listing attempts of UIDL and of LIST.
    static constexpr int kListAttempts = 4;
    // Read limit of the answer to QUIT, in seconds.
    static constexpr int kQuitTimeoutSeconds = 10;
    // RETR commands sent ahead of their answers to a pipelining server on
    // loopback (LinkWindow: more over a longer round trip). The answers come
    // in order, so a larger window costs nothing but socket buffer; with 16,
    // the retrievals go out in bursts of eight (MessageIntake), which halves
    // the writes and the wakes of a server that is ahead of the client.
    static constexpr std::size_t kPipelineWindow = 16;
    // DELE commands sent ahead of their answers. Each answer is one short
    // line, so all of them fit the socket buffers: the server cannot block
    // writing answers while the client still writes commands (no deadlock).
    static constexpr std::size_t kDeletionWindow = 64;

    // `server` and `user` name the account (UID keys, texts).
    Pop3Dialogue(ktAbstractSocket& socket, const std::string& server, const std::string& user, LogSink log,
                 Pause pause);

    void Login(const std::string& greeting, const std::string& user, const std::string& password) override;
    void List(std::vector<cPOP_Message>& list) override;
    bool UsesUidKeys() const override { return m_bUidKeys; }
    std::size_t Window() const override { return m_bPipelining ? LinkWindow(kPipelineWindow) : 1; }
    std::size_t DeletionWindow() const override { return m_bPipelining ? LinkWindow(kDeletionWindow) : 1; }
    void SendRetrieval(const cPOP_Message& entry) override;
    void StartRetrieval(const cPOP_Message& entry) override;
    bool NextLine(std::string& line) override;
    std::size_t NextLines(std::string& text, std::size_t maxBytes) override;
    bool CheckCompletion() override { return true; }
    void SendDeletion(const cPOP_Message& entry) override;
    void Delete(const cPOP_Message& entry) override;
    bool End() override;

    // The UIDL listing into `list`; false when UIDL failed twice or was
    // refused for good (then at once, and over this connection from then on).
    bool ReadUidList(std::vector<cPOP_Message>& list);
    // The LIST listing; with `crossCheck` it fills the sizes of the UIDL
    // entries in `list` and fails when the two listings differ.
    bool ReadMessageList(std::vector<cPOP_Message>& list, bool crossCheck);

private:
    enum class Step { Commands, InMessage };

    // Sends one whole command (it waits in m_Unsent until an answer is read);
    // when no answer is outstanding, first reads the rest of an interrupted
    // message and discards leftover lines.
    void Send(const std::string& command);
    // The first reply line of the oldest command sent; writes the commands
    // waiting and reads the rest of an interrupted message first.
    std::string TakeReply();
    // Send, then TakeReply.
    std::string Command(const std::string& command);
    // CAPA: whether the server lists PIPELINING.
    void ReadCapabilities();
    // Reads listing lines up to the end line.
    template <typename Take> void ReadListing(Take take);
    // Reads and drops the rest of a message whose reading failed.
    void FinishInterruptedMessage();
    // The next received line: one looked at ahead first, then the socket's.
    void NextReceived(std::string& line);
    // The next reply line (ReadReply's rules): one looked at ahead first.
    std::string NextReply();
    // Looks at the line after the current one without taking it; with
    // `probe`, sends a NOOP when no answer is otherwise due. False when
    // nothing can be looked at without waiting.
    bool LookAhead(std::string& line, bool probe);
    // Sends a NOOP, so that an answer is sure to come.
    void SendProbe();
    // Reads the answer to a NOOP sent to look ahead.
    void SettleProbe();
    // The end line of the mail being read has come: checks the framing.
    bool EndOfText();
    // Follows a line of the mail (as received) that may end where a server
    // that does not end its mails with CR LF ends them.
    void FollowUnended(const std::string& line);
    // True when what followed the line of m_Unended was the answer to the
    // next retrieval in flight and its whole text.
    bool TookNextAnswer() const;
    // True when the read of the line after m_Unended ran out of time after
    // the server answered the NOOP sent at that line and nothing more.
    bool AnsweredProbeOnly() const;
    // The MailFault of the mail being read, with its number and sizes.
    [[noreturn]] void MailFailed(TextId textId, bool keepText) const;

    ktAbstractSocket& m_Socket;
    std::string m_Server;
    std::string m_UidPrefix;
    LogSink m_Log;
    Pause m_Pause;
    bool m_bUidKeys = false;
    // The server refused UIDL for good over this connection.
    bool m_bUidlRefused = false;
    // The UIDL listing was cut at the listing limit.
    bool m_bListingCut = false;
    bool m_bPipelining = false;
    // Commands sent whose first reply line has not been read.
    std::size_t m_nInFlight = 0;
    // Commands sent but not yet written.
    PendingCommands m_Unsent;
    Step m_Step = Step::Commands;
    // A line received but not taken yet (looked at ahead).
    std::string m_Ahead;
    // A NOOP was sent to look ahead and its answer is still to be read.
    bool m_bProbeSent = false;
    // The listed sizes of the retrievals sent whose answers were not started.
    std::deque<long long> m_SentSizes;
    // Retrievals whose answers were read as part of the mail before (its
    // server did not end it): their mails are to be asked for again.
    std::size_t m_nTakenAnswers = 0;
    // A line of the mail being read that ended with a dot where the listed
    // size ends: the bytes and lines read up to and with it, and the length
    // of the positive answer that followed it (0: none came yet).
    struct Unended {
        long long read;
        long long lines;
        long long answerBytes = 0;
    };
    std::optional<Unended> m_Unended;
    // The mail being read: its number, listed size, bytes and lines read.
    int m_nNumber = 0;
    long long m_nListed = 0;
    long long m_nRead = 0;
    long long m_nLines = 0;
};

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
// A message ends at its end line, the line "." CR LF, and only there: the
// server puts a second dot in front of every text line that begins with a
// dot, and only CR LF ends a line (ktLineFraming.h), so no text of a mail can
// end it early or look like its end. Neither the listed sizes nor what a mail
// says ever frame a mail or decide which answer was read.
//
// A server that breaks the framing shows it in one of two ways only: a mail
// that does not end within the account's time-out, or text where an answer
// belongs. Either puts the framing of the whole connection in doubt
// (FramingInDoubt): no command follows, so the server deletes nothing. A mail
// whose text ended is confirmed (CheckCompletion) only by an answer read after
// it to a command that was sent when every command before it had been read
// to its end: the next retrieval sent once the window ran empty, or else a
// NOOP. Up to then the server could still have run two answers into one.
//
// Sizes serve the log only: a mail far shorter than its listed size fails
// (FellShort: less than half of it; the server cut it off), and one more than
// a tenth shorter is logged with both sizes.
//
// Hostile input: every line comes from the mail server. Lines are bounded by
// the socket; numbers are read with range checks (LeadingNumber).

#include "ZelmorSrv/cycle/MailboxDialogue.h"
#include "common/ktFormat.h"

#include <deque>
#include <unordered_map>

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
    // Retrievals sent to a pipelining server after which the window runs
    // empty, so that the next answer confirms the mails read (LinkWindow:
    // more over a longer round trip). A group costs one round trip.
    static constexpr std::size_t kConfirmationGroup = 64;

    // `server` and `user` name the account (UID keys, texts).
    Pop3Dialogue(ktAbstractSocket& socket, const std::string& server, const std::string& user, LogSink log,
                 Pause pause);

    void Login(const std::string& greeting, const std::string& user, const std::string& password) override;
    void List(std::vector<cPOP_Message>& list) override;
    bool UsesUidKeys() const override { return m_bUidKeys; }
    void OneCommandAtATime() override { m_bOneAtATime = true; }
    std::size_t Window() const override { return Pipelined(kPipelineWindow); }
    std::size_t DeletionWindow() const override { return Pipelined(kDeletionWindow); }
    std::size_t ConfirmationGroup() const override { return Pipelined(kConfirmationGroup); }
    void SendRetrieval(const cPOP_Message& entry) override;
    void StartRetrieval(const cPOP_Message& entry) override;
    bool NextLine(std::string& line) override;
    std::size_t NextLines(std::string& text, std::size_t maxBytes) override;
    bool CheckCompletion(const cPOP_Message& entry, bool settle) override;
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

    // How many commands of a kind whose loopback window is `base` may wait
    // for their answers at once: 1 without pipelining.
    std::size_t Pipelined(std::size_t base) const { return m_bPipelining && !m_bOneAtATime ? LinkWindow(base) : 1; }

    // Sends one whole command (it waits in m_Unsent until an answer is read);
    // when no answer is outstanding, first reads the rest of an interrupted
    // message. Before the retrieval, leftover lines are discarded; once it
    // has begun, a line waiting when no answer is due is text where no
    // answer belongs (FramingInDoubt).
    void Send(const std::string& command);
    // Writes the commands waiting, reads the rest of an interrupted message
    // and takes the oldest command sent off the commands in flight; true
    // when it was sent with no other in flight.
    bool TurnToOldestReply();
    // The first reply line of the oldest command sent (TurnToOldestReply first).
    std::string TakeReply();
    // TakeReply for the commands of the retrieval: the line must be an answer
    // (FramingInDoubt). An answer to a command sent when no other was in
    // flight confirms every mail ended before it.
    std::string TakeAnswer();
    // Send, then TakeReply.
    std::string Command(const std::string& command);
    // CAPA: whether the server lists PIPELINING.
    void ReadCapabilities();
    // Reads listing lines up to the end line.
    template <typename Take> void ReadListing(Take take);
    // Reads the next line. A time-out puts the framing in doubt
    // (FramingInDoubt): the server may still send what it did not send in
    // time. `inMail`: the line belongs to the mail being read.
    void ReadInStep(std::string& line, bool inMail);
    // Reads and drops the rest of a message whose reading failed.
    void FinishInterruptedMessage();
    // The end line of the mail being read has come: checks its size.
    bool EndOfText();
    // The MailFault of the mail being read, with its number and sizes.
    [[noreturn]] void MailFailed(TextId textId, bool keepText) const;
    // The connection's framing is in doubt while the mail being read is.
    [[noreturn]] void InDoubt(TextId textId) const;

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
    bool m_bOneAtATime = false;
    // The first retrieval command was sent.
    bool m_bRetrieving = false;
    // Commands sent whose first reply line has not been read, each with
    // whether it was sent when no other was in flight.
    std::deque<bool> m_InFlight;
    // Commands sent but not yet written.
    PendingCommands m_Unsent;
    Step m_Step = Step::Commands;
    // Mails whose text ended, counted; those up to m_nConfirmed are confirmed.
    long long m_nEnded = 0;
    long long m_nConfirmed = 0;
    // The count of m_nEnded at which each mail not yet confirmed ended, by number.
    std::unordered_map<int, long long> m_EndedAt;
    // The mail being read: its number, listed size, bytes and lines read.
    int m_nNumber = 0;
    long long m_nListed = 0;
    long long m_nRead = 0;
    long long m_nLines = 0;
};

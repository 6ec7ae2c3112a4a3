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
// dot, and only CR LF ends a line (ktLineFraming.h), so no text of an honest
// server's mail can end it early or look like its end. Neither the listed
// sizes nor what a mail says ever frame a mail or decide which answer was read.
//
// A server that does not stuff its dots can still make a mail's text look
// like its end and the next answer, so a mail read is kept only once an
// answer its text cannot predict confirms its end: right behind each RETR n
// (in the same pipelined window; one at a time, once the text has ended)
// goes UIDL n, or LIST n where the server gives no UID (or one so long that
// it is kept by its digest), and its answer must
// name n and the UID or size the listing gave (RFC 1939 keeps both fixed for
// the session). Every command in flight has its record of the answer it
// expects (InFlight).
//
// Anything else where an answer is due, a mail that does not end within the
// account's time-out, and a connection closed during the retrieval, put the
// framing of the whole connection in doubt (FramingInDoubt with its Doubt,
// MailboxDialogue.h: which mail it blames and what follows): no command
// follows, so the server deletes nothing. Keep-alive lines some servers send
// while an answer is due are passed over wherever an answer is awaited.
//
// A listing line whose size is no positive number is logged with the
// account and the line, and its mail is fetched with its size unknown (0).
//
// Sizes serve the log only: a mail far shorter than its listed size fails
// (FellShort: less than half of it; the server cut it off), and one more than
// a tenth shorter is logged with both sizes; a mail of unknown size does neither.
//
// Hostile input: every line comes from the mail server. Lines are bounded by
// the socket; numbers are read with range checks (LeadingNumber).

#include "ZelmorSrv/cycle/MailboxDialogue.h"
#include "common/ktFormat.h"

#include <cstdint>
#include <deque>
#include <string_view>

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
    // loopback (LinkWindow: more over a longer round trip), each followed by
    // the command that confirms its mail. The answers come in order, so a
    // larger window costs nothing but socket buffer; the window slides (one
    // retrieval goes out for each mail read) and never runs empty, so a
    // server that holds back a short rest of an answer for its delayed ACK
    // gets the next command at once.
    static constexpr std::size_t kPipelineWindow = 32;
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
    std::size_t Window() const override { return Pipelined(kPipelineWindow); }
    std::size_t DeletionWindow() const override { return Pipelined(kDeletionWindow); }
    void SendRetrieval(const cPOP_Message& entry) override;
    void StartRetrieval(const cPOP_Message& entry) override;
    bool NextLine(std::string& line) override;
    std::size_t NextLines(std::string& text, std::size_t maxBytes) override;
    bool CheckCompletion(const cPOP_Message& /*entry*/) override { return true; } // at its end line
    void SendDeletion(const cPOP_Message& entry) override;
    void Delete(const cPOP_Message& entry) override;
    bool End() override;

    // The UIDL listing into `list`; false when UIDL failed twice or was
    // refused for good (then at once, and over this connection from then on).
    bool ReadUidList(std::vector<cPOP_Message>& list);
    // The LIST listing; with `crossCheck` it fills the sizes of the UIDL
    // entries in `list` and fails when the two listings differ.
    bool ReadMessageList(std::vector<cPOP_Message>& list, bool crossCheck);

    // The size a LIST line or answer gives after the message number
    // (`sizeText`): 0 (unknown) unless it is a positive decimal number.
    static std::int32_t ListedSize(std::string_view sizeText);

private:
    enum class Step { Commands, InMessage };
    // A command sent whose answer has not been read, and what that answer
    // must be: the listing of the mail it confirms again (UIDL n or LIST n),
    // or any answer (none confirmed).
    struct InFlight {
        const cPOP_Message* confirms;
    };

    // How many commands of a kind whose loopback window is `base` may wait
    // for their answers at once: 1 without pipelining.
    std::size_t Pipelined(std::size_t base) const { return m_bPipelining ? LinkWindow(base) : 1; }

    // Sends one whole command (it waits in m_Unsent until an answer is read);
    // before the retrieval, with no answer outstanding, leftover lines are
    // discarded first.
    void Send(const std::string& command, InFlight awaited = {nullptr});
    // Writes the commands waiting, reads the rest of an interrupted message
    // and takes the oldest command sent off the commands in flight.
    void TurnToOldestReply();
    // The first reply line of the oldest command sent, keep-alive lines
    // passed over (TurnToOldestReply first).
    std::string TakeReply();
    // TakeReply for the commands of the retrieval: the line must be an answer
    // that has come within the time-out, else the framing is in doubt
    // (`doubt`, Unanswered or NotConfirmed).
    std::string TakeAnswer(Doubt doubt);
    // Send, then TakeReply.
    std::string Command(const std::string& command);
    // CAPA: whether the server lists PIPELINING.
    void ReadCapabilities();
    // Reads listing lines up to the end line.
    template <typename Take> void ReadListing(Take take);
    // Reads the next line, passing over keep-alive lines unless `inMail`
    // (the line belongs to the mail being read). A time-out puts the framing
    // in doubt (`onTimeout`): the server may still send what it did not send
    // in time; so does a connection that closed.
    void ReadInStep(std::string& line, bool inMail, Doubt onTimeout);
    // Whether the end of `entry` is confirmed by its UID: it has one, kept
    // as it is (a UID too long is kept by its digest, and not asked for
    // again: its size confirms it).
    bool ConfirmsByUid(const cPOP_Message& entry) const;
    // The command that confirms the end of `entry` (UIDL n, or LIST n).
    std::string ConfirmationOf(const cPOP_Message& entry) const;
    // Sends the confirmation of the mail being read unless it went out
    // behind its RETR, and checks its answer (NotConfirmed).
    void ConfirmEnd();
    // Whether `answer` repeats the listing of `entry`: its number and UID,
    // or its number and size.
    bool NamesMail(std::string_view answer, const cPOP_Message& entry) const;
    // Reads and drops the rest of a message whose reading failed, and its
    // confirmation.
    void FinishInterruptedMessage();
    // The end line of the mail being read has come: confirms it and checks its size.
    bool EndOfText();
    // The MailFault of the mail being read, with its number and sizes.
    [[noreturn]] void MailFailed(TextId textId, bool keepText) const;
    // The connection's framing is in doubt (`doubt`) while the mail being read is.
    [[noreturn]] void InDoubt(Doubt doubt, TextId textId) const;
    // Logs a LIST line whose size is unknown.
    void LogUnknownSize(const std::string& line) const;

    ktAbstractSocket& m_Socket;
    std::string m_Server;
    std::string m_User;
    std::string m_UidPrefix;
    LogSink m_Log;
    Pause m_Pause;
    bool m_bUidKeys = false;
    // The server refused UIDL for good over this connection.
    bool m_bUidlRefused = false;
    // The UIDL listing was cut at the listing limit.
    bool m_bListingCut = false;
    bool m_bPipelining = false;
    // The first retrieval command was sent.
    bool m_bRetrieving = false;
    // The commands sent whose answers have not been read, oldest first.
    std::deque<InFlight> m_InFlight;
    // Commands sent but not yet written.
    PendingCommands m_Unsent;
    Step m_Step = Step::Commands;
    // The mail being read (the last one whose RETR was answered): its entry,
    // number, listed size, bytes and lines read.
    const cPOP_Message* m_pReading = nullptr;
    int m_nNumber = 0;
    long long m_nListed = 0;
    long long m_nRead = 0;
    long long m_nLines = 0;
};

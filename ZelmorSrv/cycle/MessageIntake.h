#pragma once
// The message intake of one mailbox connection, shared by POP3 and IMAP: it
// takes the listing of the protocol dialogue (MailboxDialogue.h), recognises
// the messages downloaded over earlier connections (the cycle's downloaded-UID
// records), fetches the new ones into message records of the cycle's queue
// (distribution rules, sender replacement, Message-ID clean-up), records their
// UID keys, and deletes on the server what the account's keep rule says.
//
// A mailbox whose UID stamp (IMAP UIDVALIDITY) changed was rebuilt: its
// records no longer name its mails and are dropped (logged once).
//
// Keep rules (Leave_Mail_on_Host): 0 delete every downloaded message, also one
// downloaded earlier; 1 keep all; 2 delete a message once its record is
// Leave_Mail_on_Host_days whole days old.
//
// Retrieval and deletion commands are sent up to the dialogue's window ahead
// of the answers being read, but only for messages the fetch loop is bound
// to read (new, not stuck, within maxnrinonepass); the commands and their
// order are those of one command at a time. The retrieval window slides: a
// new retrieval goes out for each mail read, so it never runs empty. The
// listing is limited to the account's downloaded-UID records, maxnrinonepass
// and kListingSlack entries (MailboxDialogue.h).
//
// A message's file keeps a partial name until the server confirmed its end
// (cMessage::MarkComplete), so a crash during its read leaves nothing to
// deliver: the message is still on the server and is fetched again.
//
// No mail is lost to a crash: before the first deletion command of a
// connection, the message files fetched over it are synced to disk and the
// queue and the downloaded-UID records are saved. Each file's write-out begins
// on a worker as soon as its message is kept (BackgroundSync.h), so the
// flushes of the save find the data written. A record counts as deleted
// on the server only once the dialogue's end confirmed the deletions (POP3
// deletes at QUIT).
//
// A mail whose answer the server sent out of turn (MailFault::AskAgain) is
// no failure: it is asked for again after the others, alone, so that no
// answer can overtake it; a second such fault counts as a failure. A mail
// that failed in an earlier cycle is asked for after the others too, alone,
// so that the mails behind it arrive and a fault of its own falls on it.
//
// A mail is kept only once the dialogue confirmed it (CheckCompletion), and
// then at once, however the connection ends later. When the framing of the
// connection is in doubt (FramingInDoubt), the mails read and not confirmed
// are not kept and the connection ends (AccountConnection.cpp); the doubt's
// rule (kDoubtRules, MailboxDialogue.h) says whether the mail being read
// fails as below, its text kept in "badmail", or only stays on the server.
//
// Failures: a ktException while one message is read or completed, or a
// MailFault of the dialogue (a mail refused or cut off, the dialogue still
// in step), is logged with the bytes read and the last lines, the
// message's file is deleted, and the next message follows (the message stays
// on the server). A mail that came without any text fails the same way: it
// has no file to queue, and a mail not on disk is never deleted on the
// server. The text of a badly framed mail is first kept as received in
// "badmail" (once while it goes on failing). A mail that fails in three cycles in a row is stuck
// (MailFailures.h): logged, reported to the event log and to the postmaster
// once, and not asked for until a day has passed. Any other
// ktException (listing, a retrieval or deletion command) ends the connection:
// it reaches the caller, and so does a ktConnectionEnded (the program stops,
// or a time limit ran out), which leaves nothing to go on with.
//
// Time limit per message: none while its text keeps coming, however large
// the mail and slow the link. A server that falls silent meets the account's
// time-out (IMAP: the message fails, the dialogue goes on; POP3: the framing
// is in doubt); one that keeps the
// transfer alive with a drip slower than the progress floor (ktProgressFloor:
// fewer than 512 bytes in the time-out plus a minute) ends the connection.
//
// Hostile input: the message text comes from the mail server; lines are
// bounded by the socket, the header analysis bounds header values, and the
// logged last lines are stripped of control characters.

#include "ZelmorSrv/cycle/BackgroundSync.h"
#include "ZelmorSrv/cycle/CycleRecords.h"
#include "ZelmorSrv/cycle/MailKeys.h"

#include "platform/eventloop/Clock.h"
#include "platform/files/Files.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class CMailCycle;
class MailboxDialogue;
class ktDeadlines;
class cMessage;
class ktException;
class FramingInDoubt;
struct HeaderAnalysisSettings;
struct POP3_IMAP_Properties;

class MessageIntake {
public:
    // Last lines kept for the log of a failed message.
    static constexpr std::size_t kLastLines = 4;
    static constexpr std::int64_t kSecondsPerDay = 86400;
    // Received lines are added to the message in runs of about this size.
    static constexpr std::size_t kRunBytes = 16 * 1024;
    // Listing entries beyond the known mails and one pass of new ones: room
    // for mails that fail or are empty in this pass.
    static constexpr std::size_t kListingSlack = 1000;
    // Notifications of stuck mails queued per connection; past it they are
    // only logged, so a mailbox full of failing mail cannot flood the queue.
    static constexpr int kMaxStuckNotices = 20;

    // `deadlines` are those of the dialogue's socket; `failedHere` names the
    // mails that failed over the account's connections in this cycle, or
    // were being read when one closed (they are not asked for again), and
    // gets those of this one.
    MessageIntake(CMailCycle& cycle, const POP3_IMAP_Properties& account, MailboxDialogue& dialogue,
                  ktDeadlines& deadlines, std::set<std::string>& failedHere);

    // Lists, fetches, deletes and ends the dialogue.
    void Run();

private:
    // Marks `entry` known when a downloaded-UID record holds `key` (and
    // expired when the keep rule says so); true when it is known.
    bool MarkKnown(cPOP_Message& entry, std::string_view key);
    // The UID key of the mail of a server without UIDs whose digests are
    // `digests`, marking `entry` known when a record holds it: its text key,
    // or the header key of a record written before (MailKeys.h) when only
    // that is recorded. Such a record names the first mail of its header
    // block in the mailbox, the one that the release that wrote it delivered
    // (it took the later ones for copies): a later mail of that header block
    // is new, keyed by its text alone, and as long as the record names more
    // than one mail no keep rule acts on it.
    std::string KnownKey(cPOP_Message& entry, const MailKeys::Digests& digests);
    // Logs, once per account and service run, that its server gives no UIDs.
    void WarnWithoutUids();
    // A message whose text has been read.
    struct ReadMessage {
        cPOP_Message* entry;
        std::unique_ptr<cMessage> message;
        long long bytesRead; // as received, for the log of a failure
        // The last lines read, for the log of a failure; each slot keeps its
        // memory, so remembering a line costs no allocation.
        struct LastLines {
            std::array<std::string, kLastLines> lines;
            std::size_t added = 0;
            // Remembers `line` without copying it: it is swapped into the
            // oldest slot, and `line` is left with that slot's old text, for
            // the next read to overwrite. Returns the remembered line.
            const std::string& Keep(std::string& line)
            {
                std::string& slot = lines[added++ % kLastLines];
                slot.swap(line);
                return slot;
            }
            // Remembers the last lines of `run`, whole lines each ended by
            // CR LF, oldest first.
            void KeepLastOf(std::string_view run)
            {
                std::array<std::string_view, kLastLines> newest;
                std::size_t count = 0;
                for (std::size_t end = run.size(); count < kLastLines && end > 0; ++count) {
                    const std::size_t start = LineStart(run, end);
                    newest[count] = run.substr(start, end - start);
                    end = start;
                }
                while (count > 0)
                    lines[added++ % kLastLines].assign(newest[--count]);
            }
            // Where the line of `run` that ends at `end` (behind its CR LF)
            // starts: behind the CR LF before it (a bare LF ends no line).
            static std::size_t LineStart(std::string_view run, std::size_t end)
            {
                std::size_t at = end - 2; // its own CR LF
                while (at > 0) {
                    const void* found = memrchr(run.data(), '\n', at);
                    if (found == nullptr)
                        return 0;
                    at = static_cast<std::size_t>(static_cast<const char*>(found) - run.data());
                    if (at > 0 && run[at - 1] == '\r')
                        return at + 1;
                }
                return 0;
            }
            // The line read `back` lines before the newest; "" when there is none.
            std::string Newest(std::size_t back) const
            {
                return back < std::min(added, kLastLines) ? lines[(added - 1 - back) % kLastLines] : std::string();
            }
        } lastLines;
        // The UID key of a mail of a server without UIDs, from its text
        // (MailKeys.h), once the mail is complete.
        std::string uidKey = {};
    };

    // The most new messages fetched in one pass (maxnrinonepass, at least 1).
    std::size_t PassLimit() const;
    // The entry is one to fetch: new, not empty, not stuck, not failed in
    // this cycle.
    bool IsWanted(const cPOP_Message& entry) const;
    // Logs how many mails the server holds, how many of them were downloaded
    // before and, when this pass does not take all the others, how many it takes.
    void LogSummary() const;
    // The retrievals of one pass: which entries are asked for, how far the
    // commands went out, and the mails read whose confirmation is open.
    struct Pass {
        std::size_t limit = 1;  // the most new mails fetched (PassLimit)
        std::size_t window = 1; // the most retrievals in flight (the dialogue's Window)
        std::vector<bool> wanted;
        std::size_t sentUpTo = 0; // the entries before it were looked at
        std::size_t inFlight = 0; // retrievals sent whose mails were not read yet
        std::size_t fetched = 0;
        std::deque<ReadMessage> unconfirmed;
    };
    // Fetches the new messages in list order, up to maxnrinonepass, with the
    // dialogue's window of retrieval commands sent ahead. A message is
    // completed and queued only once the server confirmed it.
    void FetchLoop();
    // Sends retrievals until the window is full: one for each mail read, so
    // the window slides and never runs empty.
    void FillWindow(Pass& pass);
    // Reads the mail of `entry`, the oldest retrieval in flight, and keeps
    // the mails confirmed.
    void ReadOne(Pass& pass, cPOP_Message& entry);
    // Completes and queues the mails read whose confirmation has come,
    // oldest first; with nothing in flight, every confirmation comes.
    void KeepConfirmed(Pass& pass);
    // Makes room in the downloaded-UID records for the mails of this pass
    // (the first `limit` of those `wanted`), so that their storage is
    // allocated once, not grown step by step (the queue grows in blocks that
    // stay where they are).
    void ReserveForPass(const std::vector<bool>& wanted, std::size_t limit);
    // Reads the text of one message whose retrieval command was sent; none
    // when the reading failed (logged, file deleted). Throws ktException when
    // the retrieval command was refused.
    std::optional<ReadMessage> ReadText(cPOP_Message& entry);
    // Logs a message that failed with the bytes read and the last lines (a
    // file failure's reason once per cycle), deletes its file and counts the
    // failure against the mail unless its file was at fault.
    void Failed(ReadMessage& read, const ktException& e);
    // Hands a received line to `message`. Lines that end with LF are
    // gathered in m_Run and added as one text (one call and one lock of the
    // message store per run): AddData cuts a text at each LF, so a run is
    // stored as its lines added one by one would be. Any other line (the
    // last one of a literal) goes alone, after the
    // run before it.
    void AddLine(cMessage& message, const std::string& line);
    // Adds the lines gathered in m_Run to `message`.
    void AddRun(cMessage& message);
    // Gathers in m_Run the lines that the dialogue hands out in runs
    // (NextLines), as many as have come; false when the next line is to be
    // read alone.
    bool AddLinesThatCame(ReadMessage& read);
    // Remembers among the last lines of `read` those of m_Run not remembered
    // yet. Run lines are remembered only when it matters: before a line read
    // alone is remembered, before the run is added, and before a failure is
    // logged; so a run costs no copies for the log.
    void KeepRunLines(ReadMessage& read);
    // Keeps the text of a badly framed mail, as received, in "badmail", and
    // logs the copy or why it could not be made; not again while the mail
    // goes on failing.
    void KeepAside(ReadMessage& read);
    bool IsStuck(const cPOP_Message& entry) const;
    // Counts a failure of the mail, `reason` being the failure's text. When
    // that makes the mail stuck: logs it (and reports it to the event log)
    // and notifies the postmaster.
    void CountFailure(const cPOP_Message& entry, const std::string& reason);
    // Queues the postmaster's notification of a stuck mail, up to
    // kMaxStuckNotices per connection; a failure to queue it is logged.
    void NotifyStuck(const cPOP_Message& entry, const std::string& reason);
    // Queues a completed message (unless a rule deleted it) and records it;
    // `written` is a descriptor of its file for the write-out, or none.
    void Keep(ReadMessage& read, platform::UniqueFd written);
    std::unique_ptr<cMessage> NewMessage() const;
    // Completes a message whose text has been read: rules, sender
    // replacement, header repair and Message-ID; throws ktException. The
    // digests of a mail keyed by them are journaled before the first rewrite
    // (QueueFile::JournalKeys), for the import of a file left by a kill. A mail
    // of a server without UIDs that its header shows fetched before is only
    // marked deleted (Keep drops it). Returns
    // a descriptor of the file as the text was written (none when the last
    // flush wrote nothing), for its write-out. A rewrite after it (a rule, the
    // header repair, the Message-ID) leaves that descriptor on the text
    // before it; the write-out is then spent on it, and the rewrite has
    // already flushed its new file to disk.
    platform::UniqueFd Complete(ReadMessage& read);
    void ReplaceMessageId(cMessage& message) const;
    // Writes the text of the newest mail read that waits for its
    // confirmation to its file, so that waiting costs no memory; a file that
    // cannot be written fails the mail.
    void WriteOutWaiting(std::deque<ReadMessage>& unconfirmed);
    // The framing was in doubt while `read` was being read: when the doubt's
    // rule (kDoubtRules) says so, the mail fails, its text kept in "badmail";
    // else its file goes and it stays on the server. Either way it is not
    // asked for again in this cycle.
    void Doubted(ReadMessage& read, const FramingInDoubt& doubt);
    // The framing of the connection is in doubt: the mails read and not
    // confirmed (`unconfirmed`) are not kept.
    void FramingDoubted(std::deque<ReadMessage>& unconfirmed);
    // Syncs the files fetched over this connection since the last save and
    // saves the queue and the records: before anything is deleted on the
    // server, and every so many messages of a long retrieval.
    void SaveFetched();
    // The connection failed: the queue and the records of the messages kept
    // so far are saved next (by the connection's failure guard), and a later
    // cycle deletes those messages on the server, so their files go to disk
    // first, as at a save. A file that cannot be flushed is logged.
    void FlushFetchedAfterFailure();
    // Flushes the files kept since the last save. When that fails, the
    // messages' UID records are forgotten before the failure goes on: no
    // later cycle takes them for fetched and deletes them on the server, and
    // the next connection fetches them again.
    void FlushFetched();
    void DeletePhase();

    CMailCycle& m_Cycle;
    const POP3_IMAP_Properties& m_Account;
    MailboxDialogue& m_Dialogue;
    // The start of the UID keys of this account: its server, "!", its user, "!".
    std::string m_AccountPrefix;
    // What the header analysis of every message of this connection reads.
    std::shared_ptr<const HeaderAnalysisSettings> m_AnalysisSettings;
    ktDeadlines& m_Deadlines;
    std::vector<cPOP_Message> m_List;
    // The records by header key of this connection, each with the mail it names.
    std::map<std::string, cPOP_Message*, std::less<>> m_HeaderKeyMails;
    int m_nAlreadyDownloaded = 0;
    // The queued messages before this index are on disk with their records.
    std::size_t m_nSavedUpTo = 0;
    // The files of the messages queued since the last save.
    std::vector<std::string> m_FetchedFiles;
    // The downloaded-UID records before this index are those of files on disk;
    // the later ones are forgotten again when their files cannot be flushed.
    std::size_t m_nUidsSavedUpTo = 0;
    // When the last save ended, on the event loop's clock.
    platform::Millis m_LastSave = 0;
    // Writes out the files of the kept messages while the retrieval goes on.
    BackgroundSync m_Syncer;
    // Mails to ask for alone, once the others are read: those that failed
    // before, and those whose answer came out of turn; while they are asked
    // for, m_bAlone is set.
    std::vector<cPOP_Message*> m_Alone;
    bool m_bAlone = false;
    std::set<std::string>& m_FailedHere;
    // Received lines not yet added to the message being read (AddLine).
    std::string m_Run;
    // Bytes at the start of m_Run whose lines are among the last lines kept.
    std::size_t m_nRunKept = 0;
    // Notifications of stuck mails queued over this connection.
    int m_nStuckNotices = 0;
};

#pragma once
// The queue file "Messages.tmp" of the mail cycle, the import of message files
// that it does not list (orphans, left by a crash between writing a mail and
// saving the queue) and of mail files dropped into the "pickup" folder. The
// cycle owns one over its queue (CMailCycle::SaveMessageQueue and
// LoadMessageQueue call it).
//
// Layout (archive encoding of StateFile.h): int version 4, int count, then each
// message's own record (cMessage::Serialize; the writer copies the records the
// queue keeps, cMessageQueue.h). Version 2 files, which held the message text
// itself, are converted on load (a record without text holds no mail).
//
// No mail is lost, doubled or cut short by a crash:
// - a message file is written under a partial name until it is complete
//   (cMessage::MarkComplete); the first load of the process deletes partial
//   files (the mail of a partial download is still on its server and is
//   fetched again; a client of the relay's listener sends its mail again),
//   later loads leave them to the transfers that write them, and no load
//   ever imports one;
// - an orphan is renamed to a new name, so its bytes stay as they are and it
//   never exists twice, and the queue file is written every kImportStep
//   orphans, so a crash during a long import leaves the imported ones queued
//   and the next load goes on from there;
// - an orphan whose rewrite died (its ".old" file is still beside it) gets
//   its old, complete text back first;
// - pickup files go only once the queue file lists their messages.
// An orphan is a mail like a fetched one: its recipients come from its
// headers (it cannot steer the service with its own headers), its
// Message-ID is cleaned and, when that names no mail, it is keyed by its text
// as a fetched mail is (MailKeys::KeyWithoutMessageId), so that the
// delivered-message records recognise the copy fetched again after a crash.
// The intake rewrites many such mails before the queue file lists them (the
// sender replacement, the Message-ID replaced by the file name), so it
// journals their digests first (JournalKeys): an orphan with a record takes
// the record's digests, not those of its rewritten text, and the import
// journals them again under the orphan's new name before it renames the
// file, so a kill before the next save of the queue file leaves no renamed
// file that a record does not key.
//
// A message that delivery finished (delivered, deleted or put aside) is
// journaled at once (one record: its file name as text, StateJournal.h) and
// its file deleted later: the loader drops such messages from the queue file
// and deletes their files rather than importing them again, writes the queue
// when it dropped any, and then clears the journal. A record older than
// version 8 carries no header addresses: a mail of such a record that the
// spam check has yet to see gets them from its file, which is only read
// (cMessage::RecoverFindings).
//
// The key journal "msgkeys.tmp.journal" (StateJournal.h; there is no state
// file "msgkeys.tmp": once saved, the keys are in the queue records) holds one
// record per mail keyed by its digests since the queue file was last written:
// the text of the message file's name, then the text and header digests as
// hex (MailKeys::Digests). A successful Save clears it, except during the
// orphan import, whose last save clears it once every orphan is queued; a
// record whose file is gone, or is queued, is never looked up and goes with
// the next clear. A record names its mail by the file name alone, which no
// other mail takes between two saves: MessageCounter numbers the names of a
// day upwards, never gives the name of an existing file or of its ".old"
// copy, and a restart goes on after the block it reserved in its store; the
// import looks records up only for the files it found before it renamed any,
// and a record it writes for a new name holds the digests of the file that
// takes that name next.
// Two gaps are left, both for names whose files are gone: a wall clock set
// back over midnight and forward again restarts a day's numbering, and a
// store that cannot be written lets a restart number again from its last
// reservation. Of two records of one name the later holds.
// The key journal is not synced: a kill loses no record written; a power
// failure may lose the last records, and a mail they keyed that was left
// behind may then go out a second time.
//
// Hostile input: the queue file may be damaged or cut short (the archive
// checks every field; the messages read before the damage stay queued and the
// rest of the message files are imported as orphans; a file whose checksum
// fails, StateFile.h, gives no record at all, so every message file is
// imported as an orphan); a journal record whose checksum fails deletes
// nothing; pickup files come from other programs and are read as mail text
// only. A key journal record that is cut short, fails its checksum, does not
// parse or holds anything but two digests keys nothing (its file is keyed by
// its text), and such records are counted in one warning that names the
// journal; no record deletes or opens a file.
//
// Threads: the service thread. Delivery and the relay sender append to the
// journal on it, the intake to the key journal; the loader reads and clears
// the journals on it.

#include "ZelmorSrv/checks/CheckContext.h"
#include "ZelmorSrv/cycle/MailKeys.h"
#include "ZelmorSrv/cycle/StateJournal.h"
#include "common/Dialog_with_Logfile_and_Trigger.h"
#include "config/Zelmor_Configuration.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class cMessage;
class cMessageQueue;

class QueueFile {
public:
    // What the owner of the queue does for the queue file.
    struct OwnerSteps {
        // Saves the queue: the owner's save step (CMailCycle::SaveMessageQueue),
        // which the conversion of an old file and each step of the orphan
        // import go through.
        std::function<void()> saveQueue;
        // Applies the sender replacement to a picked-up mail as to a fetched one
        // (CMailCycle::ReplaceSender).
        std::function<void(cMessage&)> replaceSender;
    };

    // `settings`, `log` and `queue` must outlive the queue file; `warningEvent`
    // reports a warning to the event log (CheckContext::warningEvent).
    QueueFile(Zelmor_Configuration& settings, Dialog_with_Logfile_and_Trigger& log, cMessageQueue& queue,
              CheckContext::Lines warningEvent, OwnerSteps owner);
    QueueFile(const QueueFile&) = delete;
    QueueFile& operator=(const QueueFile&) = delete;

    // Writes the queue file and clears the key journal; a failure is logged.
    void Save();
    // Loads the queue file, then writes it back before it imports the
    // left-over message files and the pickup folder. A queue file that cannot
    // be written (a full disk) leaves those files as they are and clears
    // Saved(): the queued mail is still checked and delivered, which frees
    // the disk, but no mail is fetched onto it.
    void Load();
    // The last Load could write the queue file.
    bool Saved() const { return m_bQueueSaved; }
    // Reads the records of the queue file into the queue (not its folder's
    // orphans or partial files, which other connections may still be
    // writing), adds `message` and writes the file; false when it cannot be
    // written.
    bool Add(cMessage& message);

    // What delivery and the relay finish between the saves of the queue file
    // is journaled at once: the file name of each message that left the queue
    // in the journal of "Messages.tmp". The loader applies and clears it.
    StateJournal Journal() const;
    // One journal record.
    static std::string FinishedJournalRecord(const std::string& fileName);

    // Journals the `digests` that the intake keyed the fetched mail of the
    // file `fileName` by, before it rewrites the file. A failure is logged,
    // once until a record is written again: the mail is still fetched.
    // Returns whether the record was written.
    bool JournalKeys(const std::string& fileName, const MailKeys::Digests& digests);

private:
    bool WriteQueueFile();
    // Converts a queue file of the old version 2 into queued messages (their
    // file names added to `names`) and saves the queue; false when the file is
    // missing or of another version.
    bool ConvertOldMessageQueue(std::vector<std::string>& names);
    // Reads the queue file, leaving out the messages in `finished`; true when
    // it left any out.
    bool ReadQueueFile(std::vector<std::string>& names, const std::set<std::string>& finished);
    // A mail read from a record older than version 8 that the spam check has
    // yet to see gets the header addresses back from its file, which is only
    // read (a failure is logged; the mail stays queued).
    void RecoverFindingsForSpamCheck(cMessage& message);
    // The file names of the queue journal.
    std::set<std::string> FinishedMessages();
    // Deletes the files of the finished messages; the names whose files are left.
    static std::set<std::string> DeleteFinishedFiles(const std::set<std::string>& finished);
    // Makes the queue journal name only `names` (none: no journal).
    void KeepInQueueJournal(const std::set<std::string>& names);
    // The records of the key journal by file name, the later of two for one
    // name; damaged records left out.
    std::map<std::string, MailKeys::Digests> JournaledKeys();
    // Removes the key journal.
    static void ClearKeyJournal();
    // Imports the message files of the working folder that `listed` does not
    // name, writing the queue file in steps.
    void ImportOrphans(const std::set<std::string>& listed);
    void ImportPickupFolder();
    // A new message as the queue loader builds one; `trusted` when the
    // service or the administrator wrote it, so its own headers are obeyed.
    std::unique_ptr<cMessage> NewQueuedMessage(bool trusted) const;
    // The file's mail as a new, durable message; null when it holds no mail.
    std::unique_ptr<cMessage> ImportMessageFile(const std::string& path);
    // The orphan `file` as an untrusted message under a new name, its bytes
    // unchanged, keyed by the digests `journaled` when the intake journaled
    // them (else as the intake keys a mail); null (the file deleted) when it
    // holds no mail.
    std::unique_ptr<cMessage> ImportOrphan(const std::string& path, const MailKeys::Digests* journaled);
    // Deletes every partial message file: only while no transfer writes one.
    static void DeletePartialFiles();
    // Puts back the ".old" file of a rewrite that died over the message file
    // beside it, for every name that `listed` does not name.
    static void RestoreOrphanOldFiles(const std::set<std::string>& listed);
    // Makes the imported `files` durable and saves the queue, then empties
    // `files`; throws ktException when a file cannot be made durable.
    void SaveImported(std::vector<std::string>& files);
    void LoadFailed();

    Zelmor_Configuration& m_Settings;
    Dialog_with_Logfile_and_Trigger& m_Log;
    cMessageQueue& m_Queue;
    CheckContext::Lines m_WarningEvent;
    OwnerSteps m_Owner;
    // The last Load could write the queue file.
    bool m_bQueueSaved = false;
    // The left-over partial files are gone (the first Load).
    bool m_bPartialFilesDeleted = false;
    // The last key record could not be written (logged once).
    bool m_bKeyJournalFailed = false;
    // Orphans are being imported: their key records stay until the last is queued.
    bool m_bImportingOrphans = false;
};

#pragma once
// One mail in the service's hands: its metadata in memory, its text in a
// message file in the working folder (the program folder).
//
// A creator (download, pickup, SMTP listener, notification builder) copies the
// account values into a new message, gives it the shared settings of the
// analysis (SetAnalysisSettings), feeds every received line to AddData and
// ends with Flush. AddData runs the header analysis on each line
// (HeaderAnalysis.cpp) and buffers the lines; Flush appends them to the file.
// Later steps read the metadata and the file, rewrite it in place, and delete
// it or leave it for the next cycle; between cycles Serialize keeps the record
// in the queue file. A complete mail is compacted (Compact), giving back what
// only the feed needed; the cycle's queue keeps its messages on disk
// (cMessageQueue.h) and a step loads the one it works on.
//
// File rules: the first write of a message creates its file exclusively, so a
// reused name can never merge two mails (a name found taken is replaced by the
// next free one). A mail that arrives over a long time (download, pickup) is
// written under its name plus kPartialSuffix, a name the start-up import never
// takes, and gets its own name only once its last line is written
// (MarkComplete): a crash never leaves a cut-short mail under a message name. A flush that cannot open or write its
// file throws ktException and keeps the lines buffered; nothing is reported as written that is not. SyncMessageFiles
// makes a batch of files durable at once.
//
// Rewrites in place (MessageRewrite.cpp): the file is moved aside as its name
// plus ".old", fed again line by line through AddData (so the analysis runs
// again, from empty fields, on the new text; m_MessageId keeps the form the
// message was given, e.g. the intake's clean-up, while the new text carries
// the same id) and the old file is deleted only once the new one is
// complete and on disk. When a step fails, the old file is put back and the
// analysis members get their earlier values. A ".old" file found at the start
// of a rewrite or a transfer is put back over the message file, never deleted,
// but only when this message may have left it: a record loaded from the queue
// (its process may have died in a rewrite) or a rewrite whose old file could
// not be put back. A new message never takes a name beside a ".old" file
// (MessageCounter), and a rewrite never moves its file over an existing one. A rewrite keeps the step marks
// m_bSpamChecked, m_bVirusChecked and m_bOriginalToAdded: the service's own
// change of the text never makes a step run again on the same mail.
//
// Threads: all message work runs on the service thread. MessageFileLock
// (MessageStore.h) is held by AddData, TruncateAndReset, ReadLines, the
// rewrites, the searches and the transfer.
//
// Hostile input: the fed text is received mail. The analysis cuts every header
// value to kMaxHeaderValue bytes and reads only within the line; the buffer is
// written out when it would pass kFlushThreshold bytes.

#include "common/ktArchive.h"
#include "message/HeaderAnalysis.h"
#include "message/VirusScan.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class ktLineReader;
class ktSocket;
namespace platform {
class UniqueFd;
}

// The lines fed and not yet written, held as the file will hold them: one
// block of bytes with CR LF line ends, so that a line costs no allocation of
// its own and a flush is one write.
class PendingLines {
public:
    // Appends `line` (without its line end) and CR LF.
    void Append(std::string_view line)
    {
        m_Bytes.append(line);
        m_Bytes += "\r\n";
        ++m_nLines;
    }
    // Appends `lines` lines as one block: `bytes` as they are, each line
    // ended by CR LF, or with CR LF still to come for the last when `addCrLf`.
    void AppendLines(std::string_view bytes, bool addCrLf, std::size_t lines)
    {
        m_Bytes.append(bytes);
        if (addCrLf)
            m_Bytes += "\r\n";
        m_nLines += lines;
    }
    // The number of lines held.
    std::size_t size() const { return m_nLines; }
    bool empty() const { return m_nLines == 0; }
    // Forgets the lines and gives back their memory (a queued message keeps no buffer).
    void clear()
    {
        std::string().swap(m_Bytes);
        m_nLines = 0;
    }
    // Forgets the lines and keeps their memory for the next ones: a long mail
    // fills the same block between its flushes.
    void Reuse()
    {
        m_Bytes.clear();
        m_nLines = 0;
    }
    const std::string& Bytes() const { return m_Bytes; }
    // Makes room for `bytes` of lines at once, so that filling them copies
    // nothing on the way.
    void Reserve(std::size_t bytes) { m_Bytes.reserve(bytes); }
    bool operator==(const PendingLines&) const = default;

private:
    std::string m_Bytes;
    std::size_t m_nLines = 0;
};

// The choices of Enable_Antivirus: the virus check is off, runs an external
// scanner program, or uses the integrated engine.
enum AntivirusMode : int {
    kAntivirusOff = 0,
    kAntivirusExternal = 1,
    kAntivirusIntegrated = 2,
};

// True when a byte of `bytes` has its high bit set; eight bytes at a time.
bool AnyEightBitByte(std::string_view bytes);

class cMessage {
public:
    // Buffered lines are written before the buffer would exceed this many bytes.
    static constexpr std::size_t kFlushThreshold = 1'000'000;
    // Body lines that the analysis passes over are buffered in blocks of
    // about this many bytes.
    static constexpr std::size_t kBodyBlockBytes = 64 * 1024;
    // A header value is cut to this many bytes before it is analysed.
    static constexpr std::size_t kMaxHeaderValue = 5000;
    // The version that Serialize writes, and the newest it reads.
    static constexpr std::int32_t kRecordVersion = 8;
    // The most recipients a queue record may list (the service lists one, a
    // relayed mail its envelope's; of the customer rules' recipients, which
    // come from a mail's header, it keeps the first ones): a record that
    // claims more is damage, so a crafted record cannot make one load take
    // more than a few megabytes.
    static constexpr std::int32_t kMaxRecordRecipients = 10000;
    // The most header addresses a queue record keeps: the first ones of a
    // mail that names more (the spam check asks only a few of them); a record
    // that claims more is damage.
    static constexpr std::int32_t kMaxRecordHeaderAddresses = 10000;

    // Tag of the constructor that takes no file name.
    struct NoFileName {};

    // A new message with the next free file name; no file exists yet.
    cMessage();
    // A message without a file name, for a record to be loaded into (the
    // record names its file); takes no number of the daily counter.
    explicit cMessage(NoFileName);
    // What a file being received carries after its name until it is complete.
    static constexpr std::string_view kPartialSuffix = ".part";
    // A copy of the other's metadata and stored file under a new name.
    cMessage(const cMessage& other);
    cMessage& operator=(const cMessage&) = delete;
    // Flushes (a failure is swallowed: call Flush first to learn of it); the
    // file stays.
    virtual ~cMessage();

    // ---- Record and file ------------------------------------------------
    void CopyContentFrom(const cMessage& other);
    // Flushes, then deletes the file and its ".old" copy (or the file being
    // received); every failure is ignored.
    void DeleteFile();
    // Called by a creator before the first line: the text is written under
    // the file name plus kPartialSuffix until MarkComplete.
    void ReceiveUnderPartialName();
    // The text is complete: flushes, and gives the file being received its
    // own name (the next free name when that one is taken meanwhile). Throws
    // ktException when the flush or the rename fails; the file stays partial.
    // With `written`, it also receives a second descriptor of the file as this
    // flush wrote it (none when there was nothing left to write), for a caller
    // that starts the file's write-out without opening it again by name.
    void MarkComplete(platform::UniqueFd* written = nullptr);
    // Takes over the complete message file `path` as this message's file: it
    // is renamed to the message's name (the next free one when that is taken)
    // and its bytes stay as they are; then the header analysis runs over its
    // lines, as it would have run when they were fed, and the message is
    // compacted. `beforeRename`, when given, is called with each name the
    // file is about to take, before it is renamed to it (a caller that must
    // record the new name first); what it throws stops the adoption before
    // the rename. Throws ktException when the file cannot be renamed or read;
    // `path` then stays where it was.
    void AdoptFile(const std::string& path, const std::function<void(const std::string&)>& beforeRename = {});
    // Empties the file and resets the analysis so the text can be fed again.
    // Throws ktException when the file cannot be created.
    void TruncateAndReset();
    // Feeds received text made of whole lines (a text without a line feed is
    // one line; text after the last line feed is not stored). Throws what the
    // analysis or a needed flush throws.
    void AddData(std::string_view text);
    // Makes room in the line buffer for a text of about `bytes` (the size a
    // mail server announced, so taken only up to kFlushThreshold): the lines
    // are then buffered without the copies of a growing buffer.
    void ReserveText(long long bytes);
    // Appends the buffered lines to the file. Throws ktFileError when the file
    // cannot be opened after the retries or written; the lines stay buffered.
    void Flush();
    // The text is complete (called by the creator after its last Flush): gives
    // back the memory that only the feed needed, the parse texts of the header
    // analysis (as TruncateAndReset clears them; a flush already gave back the
    // line buffer's), and the spare capacity of every text and list, since a queued message is kept
    // until delivery. The analysis results, the marks and buffered lines stay.
    // Text is fed again only after TruncateAndReset, as every rewrite does; a
    // rewrite of a compacted message compacts it again.
    void Compact();
    // Bytes of the stored file (buffered lines not counted). Throws
    // ktException "Messagefile %s could not be opened".
    std::int64_t GetSize() const;
    // True when the file may not be read (it is gone, or not readable) in four
    // tries a second apart; it is not opened.
    bool IsFileMissing() const;
    // What CopyToFolder does when a file with other bytes holds the copy's name.
    enum class NameTaken {
        Refuse,      // no copy; the failure says so
        NumberedName // the copy takes the first free of "<stem>-2.<ext>" ... "<stem>-<kMaxNumberedNames>.<ext>"
    };
    static constexpr int kMaxNumberedNames = 1000;
    // Copies the stored file (StoredPath: also a text still being received)
    // into `folder` as its name with ".msg" replaced by "." and `extension`
    // (when not empty). An existing file is never overwritten: one that holds
    // this mail's bytes is its copy (made before, as by a try that a crash
    // cut short), one with other bytes is another mail's and `taken` decides.
    // A partial file of the copy's name is what a copy that a crash cut short
    // left (only one copy at a time writes a name there): it is replaced.
    // Returns "" when the folder holds this mail's copy afterwards, else why
    // not (callers that only try may ignore it).
    std::string CopyToFolder(const std::string& folder, const std::string& extension,
                             NameTaken taken = NameTaken::Refuse) const;
    // Scans the stored file (FilePath) with `scanner` when `antivirusMode` is
    // 2 (ScanFileForViruses); m_VirusName is emptied first and then holds the
    // name of a virus found. Not scanned in any other mode.
    platform::VirusScanOutcome ScanForVirus(int antivirusMode, VirusScanner& scanner);
    void AddFileNameTo(std::vector<std::string>& list) const { list.push_back(m_FileName); }
    std::string GetFileName() const { return m_FileName; }
    std::string GetMessageFileName() const { return m_FileName; }
    // The path of the message file: its name in the message store's folder.
    std::string FilePath() const;
    // The path of the file on disk now: FilePath(), or while the text is
    // received FilePath() plus kPartialSuffix.
    std::string StoredPath() const;
    // Appends the stored lines and one empty entry for the end of the file.
    // Throws ktException "Messagefile %s could not be opened".
    void ReadLines(std::vector<std::string>& lines) const;
    // Feeds every line of a text file, then flushes and compacts (the file is
    // the whole mail); nothing when the file cannot be opened. The lines keep
    // their bytes; each ends with CR LF, a last line without a line end too.
    void AddTextFile(const std::string& path);

    // ---- Naming and queue record -----------------------------------------
    // Sets m_FileName to the next name of the daily counter.
    void NewFileName();
    // Stores or loads the queue record, the one form of a queued mail that
    // the queue file and the cycle's queue (cMessageQueue) both keep: the
    // metadata, the step marks, what the header analysis found (header
    // addresses, X-Mailer and To texts), the spam and virus verdicts, the
    // trust of its source and the analysis settings it was analysed with
    // (so a rewrite after a reload analyses it as its mailbox says), and the
    // recipients that the customer rules gave a mail for its header
    // recipients, and whether its text holds 8-bit bytes. Loading appends the
    // file name to `fileNames` once the whole record was read; a record older
    // than version 8 leaves the findings, the trust and the settings as the
    // loading message has them (LoadedWithoutFindings), and since it kept no
    // recipients of the customer rules, a mail for its header recipients is
    // resolved again at its next attempt; its text counts as 8-bit. Loading
    // throws ktException on a damaged or short record.
    virtual void Serialize(ktArchive& archive, std::vector<std::string>& fileNames);
    // True when the record last loaded was older than version 8.
    bool LoadedWithoutFindings() const { return m_bLoadedWithoutFindings; }
    // Runs the header analysis over the stored file again, which it only
    // reads, and takes from it what a record older than version 8 lacks: the
    // header addresses, the X-Mailer, the To text and whether the text holds
    // 8-bit bytes. The other members keep the record's values (a Message-ID
    // as the intake cleaned it, a target).
    // Throws ktException when the file cannot be opened.
    void RecoverFindings();
    // Stores or loads what only the running process knows of a message and
    // the cycle's queue keeps beside its record (cMessageQueue): the
    // delivery marks of this cycle (in transfer, delivery done: a mail whose
    // delivery finished leaves the queue file through the journal), the
    // flags of the feed, and the facts about its file in this process
    // (created, compacted, may have left a ".old" file). Not kept: the
    // buffered lines (a stored message is flushed first), the flags of the
    // line being fed and the parse texts of a feed, which a complete text no
    // longer needs (a rewrite starts its feed afresh).
    // Loading throws ktException on damaged or short data.
    void SerializeWorkingState(ktArchive& archive);

    // ---- Rewrites in place and transfer (MessageRewrite.cpp, MessageTransfer.cpp)
    // The value of the named header (text after the first ":", leading blank
    // included) from the last matching line before the end of the header; ""
    // when none. Throws ktException "Messagefile %s could not be opened".
    std::string GetHeaderValue(const std::string& name);
    // Sets the header to "name: value": the first line of its first occurrence
    // is replaced, its other lines and later occurrences go; a missing header
    // is added just before the empty line that ends the header. Renaming and
    // opening are tried three times over about two seconds. Throws ktException.
    void SetHeader(const std::string& name, const std::string& value);
    // Removes every field named `name` (any case, blanks before the colon
    // allowed) with its continuation lines; true when there was one. A file
    // without one is only read. Retries and throws as SetHeader.
    bool RemoveHeader(const std::string& name);
    // Replaces the first line before the header has ended that holds "name: "
    // (any case) by "name: value"; when none does, adds it before the empty
    // line that ends the header. Retries and throws as SetHeader.
    void ReplaceHeader(const std::string& name, const std::string& value);
    // Puts `tag` and one blank before the subject, or makes `tag` the subject
    // when it is empty or missing; an encoded subject
    // ("=?charset?enc?text?=...") gets an empty encoded word first, so the tag
    // is shown apart from it. Throws ktException when the rewrite fails.
    void PrefixSubject(const std::string& tag);
    // Replaces every Subject line of the header (continuations go) or adds one.
    void SetSubject(const std::string& subject);
    // The Message-ID the service gives a mail of its own, or one whose own ID
    // it replaces: the file name at `domain` in angle brackets (the msg-id
    // of RFC 5322), "<2026121600000002.msg@zelmor.example>"; unique as the
    // file name is.
    std::string OwnMessageId(const std::string& domain) const;
    // Sets m_MessageId and the Message-ID header to OwnMessageId(domain).
    void SetMessageIdToFileName(const std::string& domain);
    // For mail of one provider whose mailer splits its header with an empty
    // line before "Thread-Index:", removes that empty line.
    void RepairSplitHeader();
    // Feeds the whole file again, unchanged, so the analysis runs again; the
    // file keeps its bytes. The IMAP download does not need it: it takes a
    // message by its literal's byte count, so the closing parenthesis of the
    // FETCH answer never reaches the file and the first feed's analysis
    // stands.
    void RefeedFile();
    // Makes the file `head` + the old text byte for byte + CR LF "--" boundary
    // "--". The analysis members keep describing the wrapped mail.
    void WrapAsAttachment(const std::string& head, const std::string& boundary);
    // Sends the file as the body of an SMTP DATA command: its lines dot-stuffed
    // with CR LF ends, then "." (the mail arrives exactly as stored), and
    // `trailer` in the same write as the ".". Returns the size of the file it
    // sent, in bytes. Throws ktException when the peer stops taking data or
    // takes it slower than a floor pace allows (see MessageTransfer.cpp).
    std::int64_t SendBody(ktSocket& socket, std::string_view trailer = {});

    // ---- Content searches and filtered copy (MessageSearch.cpp) ------------
    // True when the phrase (expected in lower case) occurs in a searched body
    // line: the whole body of a single-part mail, the body of the first part
    // of a multipart mail. Throws ktException when the file cannot be opened.
    bool BodyContains(const std::string& phrase);
    // True when the phrase (expected in lower case) occurs in a line before
    // the first empty line. Throws ktException when the file cannot be opened.
    bool HeaderContains(const std::string& phrase);
    // Gives `take` each line of the stored file before the first empty line,
    // without its line end. Throws ktException when the file cannot be opened.
    void ForEachHeaderLine(const std::function<void(std::string_view line)>& take);
    // Gives `take` each line of the stored file, without its line end, in
    // one pass. Throws ktException when the file cannot be opened.
    void ForEachStoredLine(const std::function<void(std::string_view line)>& take);
    // Writes a copy of the file into `folder` (named as the file, ".msg"
    // replaced by "." and `extension` when that is not empty) in which the
    // content of every part whose header names a file is left out. The copy
    // replaces an existing file atomically. Throws ktException on a failure.
    void CopyToFolderWithoutAttachments(const std::string& folder, const std::string& extension);

    // ---- Header analysis (HeaderAnalysis.cpp) ------------------------------
    // Analyses every line of `text` that ends with a line feed.
    void AnalyseLine(std::string_view text);
    // The settings that the analysis and the feed read: a new message reads
    // HeaderAnalysisSettings::Defaults().
    const HeaderAnalysisSettings& AnalysisSettings() const { return *m_pAnalysisSettings; }
    // Gives the message a shared settings value (not null), normally before
    // the first line; a copy of the message shares it too.
    void SetAnalysisSettings(std::shared_ptr<const HeaderAnalysisSettings> settings);

    // ---- Members, in the order of the record ------------------------------
    std::string m_Reserved;
    int m_nType = 0;
    bool m_bDistribute = true;
    std::string m_ForwardAllTo;
    std::string m_MessageId;
    std::string m_XMailer;
    std::string m_Recipients;
    std::string m_Sender;
    std::string m_FromText;
    std::string m_Subject;
    std::string m_AttachmentNames;
    std::vector<std::string> m_RecipientList;
    std::string m_EnvelopeSender;
    std::string m_ToText;
    bool m_bRerouteUnknown = false;
    std::string m_RerouteUnknownTo;
    bool m_bDelete = false;
    bool m_bInTransfer = false;
    bool m_bDeliveryDone = false;
    std::string m_RelayError;
    int m_nRelayAttempts = 0;
    std::string m_VirusName;
    std::vector<std::string> m_HeaderAddresses;
    bool m_bSpam = false;
    bool m_bVirusFound = false;
    bool m_bArchived = false;
    bool m_bSpamChecked = false;
    bool m_bVirusChecked = false;
    bool m_bOriginalToAdded = false;
    // A mail for its header recipients: the recipients of the delivery
    // attempt whose customer rules set m_bOriginalToAdded, which every later
    // attempt sends to.
    std::vector<std::string> m_RuleRecipients;
    // The stored text holds a byte with its high bit set (BODY=8BITMIME at
    // delivery): learned as the lines are fed or a file is analysed, kept in
    // the record. A record older than version 8 did not keep it: such a mail
    // counts as 8-bit until its file is analysed again (RecoverFindings).
    bool m_bEightBitText = false;
    std::string m_AccountName;
    std::string m_AccountServer;
    std::string m_AccountUser;
    std::string m_FileName;
    // The working state of the header analysis.
    HeaderAnalysisState m_Analysis;
    // Bytes of the buffered lines, counting one line feed per line.
    std::size_t m_nBufferedBytes = 0;
    PendingLines m_LineBuffer;

    // The mail was written by the service or the administrator (notification,
    // pickup folder, queue reload): only then does the analysis obey the
    // service's own header X-ZELMOR-TARGETADDRESS. Set by the creator before
    // the first line; a fetched mail leaves it clear, so an outside sender
    // cannot reroute mail.
    bool m_bTrustedSource = false;

    // True once this message's file has been created (or loaded from the
    // queue); until then the first write creates it exclusively.
    bool HasOwnFile() const { return m_bFileCreated; }

private:
    // How often a file step of a rewrite is tried.
    enum class Retries { Once, Guarded };

    // Moves the file aside to its ".old" name, lets `writeNew` build the new
    // file from it, makes the new file durable and deletes the old one. On a
    // failure puts the old file and the analysis members back and rethrows.
    void ReplaceKeepingOld(Retries retries, const std::function<void(const std::string& oldPath)>& writeNew);
    // The rewrite scheme: the message is emptied and `feed` passes the lines
    // it decides on (PassLine) while reading the old file.
    void RewriteInPlace(Retries retries, const std::function<void(ktLineReader& old)>& feed);
    void PassLine(std::string line);
    // Gives `take` each line of the stored file, without its line end, up to
    // the first empty line when `stopAtEmpty`.
    void ForEachLineUntilEmpty(const std::function<void(std::string_view line)>& take, bool stopAtEmpty);
    // Replaces the header lines that begin with `upperPrefix` (and their
    // continuations) by `newLine`, or adds `newLine` at the end of the header.
    void SetHeaderLine(std::string_view upperPrefix, const std::string& newLine);
    // Puts `newLine` (when not null) in place of the first field named
    // `name` and drops the others, or adds it at the end of the header.
    void RewriteField(const std::string& name, const std::string* newLine);
    // Copies the stored file to `target` unless that name is taken; "" when
    // `target` holds this mail's bytes afterwards, else why not, with
    // `otherMail` set when a file with other bytes holds the name.
    std::string CopyUnlessOtherMail(const std::string& target, bool& otherMail) const;
    // Stores or loads the part of the record that version 8 added (Serialize).
    void SerializeFindings(ktArchive& archive);
    // Runs the header analysis over every line of the stored file.
    void AnalyseStoredFile();
    // Puts a ".old" file left by a dead rewrite back over the message file.
    void RestoreLeftoverOldFile(Retries retries);

    // Analyses one line (without its line feed) and buffers it as the file keeps it.
    void FeedLine(std::string_view line);
    // In the body, outside the preamble and part headers: the analysis only
    // looks for boundary delimiter lines.
    bool InPlainBody() const;
    // Buffers, as FeedLine would, the leading whole lines of `text` that are
    // body lines the analysis passes over, in blocks of up to about
    // kBodyBlockBytes; returns the bytes taken. Stops before a line that may
    // be a boundary delimiter and at the end of the last line feed. Only in
    // the plain body (InPlainBody).
    std::size_t BufferBodyLines(std::string_view text);
    // Opens the file for appending; creates it exclusively while the message
    // has no file yet, taking the next name when that one is taken. -1 on failure.
    int OpenForAppend();
    // Appends the buffered lines to the file and forgets them, keeping the
    // buffer's memory when `keepBuffer`; `written`, when given, receives a
    // second descriptor of the file once the lines are written (none when
    // there were none). Throws as Flush.
    void WriteBuffered(bool keepBuffer, platform::UniqueFd* written = nullptr);
    void AnalyseOneLine(std::string_view text);
    void HeaderEnd();
    void AnalyseMainHeader(std::string_view line);
    void AnalyseHeaderBlock(std::string_view line);
    void TakeAttachmentName(const std::string& lower);

    // Renames the file `from` to this message's name, taking the next free
    // name when that one is taken; throws ktException (`from` then stays).
    // `beforeRename` as AdoptFile's.
    void RenameToOwnName(const std::string& from, const std::function<void(const std::string&)>& beforeRename = {});

    std::shared_ptr<const HeaderAnalysisSettings> m_pAnalysisSettings = HeaderAnalysisSettings::Defaults();
    bool m_bFileCreated = false;
    // The text is being received under the partial name.
    bool m_bPartial = false;
    // Compact was called: the rewrites compact the message again.
    bool m_bCompacted = false;
    // A ".old" file beside the message file may hold this mail (see above).
    bool m_bMayHaveLeftOldFile = false;
    // The record last loaded was older than version 8.
    bool m_bLoadedWithoutFindings = false;
};

// Makes the named message files and the working folder durable on disk (one
// fsync each), e.g. before mail is deleted on the server it came from. Throws
// ktException naming the first file that could not be synced.
void SyncMessageFiles(const std::vector<std::string>& fileNames);
// The two halves of SyncMessageFiles for a caller that syncs the files itself:
// the failure of the file `fileName` (`error` says why), and the sync of the
// working folder, which makes the names of new files durable (throws
// ktException).
[[noreturn]] void ThrowMessageFileNotSynced(const std::string& fileName, int error);
void SyncMessageFolder();

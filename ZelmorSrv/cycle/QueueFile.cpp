// The queue file, orphan message files and the pickup folder (QueueFile.h).

#include "ZelmorSrv/cycle/QueueFile.h"

#include "ZelmorSrv/cycle/BackgroundRemoval.h"
#include "ZelmorSrv/cycle/MailKeys.h"
#include "ZelmorSrv/cycle/StateFile.h"
#include "ZelmorSrv/cycle/StateJournal.h"
#include "common/ktException.h"
#include "common/ktFileUtil.h"
#include "common/ktFormat.h"
#include "message/HeaderAnalysis.h"
#include "message/MessageStore.h"
#include "message/cMessage.h"
#include "message/cMessageQueue.h"
#include "platform/crypto/Sha256.h"
#include "platform/files/Files.h"
#include "platform/paths/Paths.h"

#include <fcntl.h>

#include <cstdio>
#include <optional>
#include <set>
#include <utility>

namespace {

constexpr const char* kQueueFile = "Messages.tmp";
// What the key journal's name begins with (StateJournal adds its suffix).
constexpr const char* kKeyJournalStem = "msgkeys.tmp";
constexpr std::int32_t kQueueFileVersion = 4;
constexpr std::int32_t kOldQueueFileVersion = 2;
// Fields of a version 2 record that are read and ignored.
constexpr int kOldSkippedTexts = 7;
// An imported file of at most this many bytes holds no mail.
constexpr std::int64_t kMinMessageBytes = 10;
constexpr const char* kPickupFolder = "pickup";
constexpr const char* kPickupAccount = "Pickup-Folder";
constexpr const char* kOldSuffix = ".old";
// The queue file is written after every this many imported orphans.
constexpr std::size_t kImportStep = 100;

// The key journal's name, as the log names it.
std::string KeyJournalName()
{
    return kKeyJournalStem + std::string(StateJournal::kSuffix);
}

// True when `text` is a digest as MailKeys gives it: SHA-256 in lower-case
// hex. Nothing else goes into a mail's delivery state from the key journal.
bool IsDigest(std::string_view text)
{
    return text.size() == platform::Sha256::kHexDigits &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// True when the file can be opened for reading now.
bool CanRead(const std::string& path)
{
    return platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)).Valid();
}

// Queues a message copied from a pickup file. When it cannot be queued its
// copy goes, so that only its source (kept for the next load) holds the mail,
// and the ktException reaches the caller.
void QueuePickedUp(cMessageQueue& queue, cMessage& message)
{
    try {
        queue.push_back(message);
    } catch (const ktException&) {
        message.DeleteFile();
        throw;
    }
}

} // namespace

QueueFile::QueueFile(Zelmor_Configuration& settings, Dialog_with_Logfile_and_Trigger& log, cMessageQueue& queue,
                     CheckContext::Lines warningEvent, OwnerSteps owner)
    : m_Settings(settings), m_Log(log), m_Queue(queue), m_WarningEvent(std::move(warningEvent)),
      m_Owner(std::move(owner))
{
}

void QueueFile::Save()
{
    if (!WriteQueueFile())
        return m_Log.WriteLogLine(FormatResourceString(TextId::FileError, "messages.tmp"));
    // The queue records hold the keys now, but not yet those of orphans still to be imported.
    if (!m_bImportingOrphans)
        ClearKeyJournal();
}

bool QueueFile::WriteQueueFile()
{
    // Written as it is made: the file's bytes are never held whole.
    return WriteStateFile(TheMessageStore().PathOf(kQueueFile), [this](ktArchive& archive) {
        archive.WriteInt(kQueueFileVersion);
        archive.WriteInt(static_cast<std::int32_t>(m_Queue.size()));
        m_Queue.WriteRecords(archive);
    });
}

void QueueFile::Load()
{
    m_bQueueSaved = false;
    std::vector<std::string> names;
    try {
        for (std::size_t i = 0; i < m_Queue.size(); ++i)
            m_Queue.Load(i)->AddFileNameTo(names);
    } catch (const ktException&) {
        // Without the names of the queued mails their files would look like orphans.
        LoadFailed();
        return;
    }
    const std::set<std::string> finished = FinishedMessages();
    bool dropped = false;
    if (!ConvertOldMessageQueue(names))
        dropped = ReadQueueFile(names, finished);
    // The journal keeps, once no mail it names is in the queue file, only the
    // names whose files are left (a file that could not be deleted is no
    // orphan): a name whose file is gone may be given to a new mail, which
    // must never be taken for a finished one.
    if (!finished.empty()) {
        const std::set<std::string> left = DeleteFinishedFiles(finished);
        if (!dropped || WriteQueueFile())
            KeepInQueueJournal(left);
    }
    names.insert(names.end(), finished.begin(), finished.end());
    // Partial files are left only by a process that died writing them; each
    // transfer of this one deletes its own when it fails. So the first load,
    // at start, deletes them, and no later one: the relay's listener may be
    // writing one at that moment.
    if (!m_bPartialFilesDeleted) {
        DeletePartialFiles();
        m_bPartialFilesDeleted = true;
    }
    // An import renames left-over files and deletes pickup files: only once
    // the queue file can be written that lists their mail.
    m_bQueueSaved = WriteQueueFile();
    if (!m_bQueueSaved) {
        m_Log.WriteLogLine(FormatResourceString(TextId::QueueNotSaved, kQueueFile));
        return;
    }
    ImportOrphans(std::set<std::string>(names.begin(), names.end()));
    ImportPickupFolder();
}

bool QueueFile::Add(cMessage& message)
{
    std::vector<std::string> names;
    if (!ConvertOldMessageQueue(names))
        ReadQueueFile(names, FinishedMessages());
    m_Queue.push_back(message);
    return WriteQueueFile();
}

std::set<std::string> QueueFile::FinishedMessages()
{
    std::set<std::string> finished;
    const StateJournal::Records read = StateJournal::Read(TheMessageStore().PathOf(kQueueFile));
    // A damaged record deletes nothing: its file is imported again rather than lost.
    if (read.damaged != 0)
        m_Log.WriteLogLine(
            FormatResourceString(TextId::FileError, (kQueueFile + std::string(StateJournal::kSuffix)).c_str()));
    for (const std::string& bytes : read.records) {
        try {
            ktArchive archive = ktArchive::ForLoading(bytes);
            finished.insert(archive.ReadText());
        } catch (const ktException&) {
            // A damaged record names no mail.
        }
    }
    return finished;
}

std::set<std::string> QueueFile::DeleteFinishedFiles(const std::set<std::string>& finished)
{
    std::set<std::string> left;
    for (const std::string& name : finished)
        if (!DeleteMessageFiles(name))
            left.insert(name);
    return left;
}

void QueueFile::KeepInQueueJournal(const std::set<std::string>& names)
{
    StateJournal::Clear(TheMessageStore().PathOf(kQueueFile));
    if (names.empty())
        return;
    // A crash before these are written again makes their files orphans:
    // imported again, never lost.
    StateJournal journal = Journal();
    for (const std::string& name : names)
        journal.Append(FinishedJournalRecord(name));
    journal.Sync();
}

StateJournal QueueFile::Journal() const
{
    return StateJournal(TheMessageStore().PathOf(kQueueFile));
}

std::string QueueFile::FinishedJournalRecord(const std::string& fileName)
{
    ktArchive archive = ktArchive::ForStoring();
    archive.WriteText(fileName);
    return archive.Bytes();
}

bool QueueFile::JournalKeys(const std::string& fileName, const MailKeys::Digests& digests)
{
    ktArchive archive = ktArchive::ForStoring();
    archive.WriteText(fileName);
    archive.WriteText(digests.text);
    archive.WriteText(digests.header);
    // Opened for each record: a clear never leaves a record behind in a removed file.
    const bool written = StateJournal(TheMessageStore().PathOf(kKeyJournalStem)).Append(archive.Bytes());
    if (!written && !m_bKeyJournalFailed)
        m_Log.WriteLogLine(FormatResourceString(TextId::FileError, KeyJournalName().c_str()));
    m_bKeyJournalFailed = !written;
    return written;
}

std::map<std::string, MailKeys::Digests> QueueFile::JournaledKeys()
{
    std::map<std::string, MailKeys::Digests> keys;
    const StateJournal::Records read = StateJournal::Read(TheMessageStore().PathOf(kKeyJournalStem));
    // A damaged record keys nothing: its file is keyed by its text. The
    // bytes after the last whole record count as one.
    std::size_t unusable = read.damaged + (read.cut ? 1 : 0);
    for (const std::string& bytes : read.records) {
        try {
            ktArchive archive = ktArchive::ForLoading(bytes);
            std::string name = archive.ReadText();
            MailKeys::Digests digests;
            digests.text = archive.ReadText();
            digests.header = archive.ReadText();
            if (IsDigest(digests.text) && IsDigest(digests.header) && archive.AtEnd()) {
                keys.insert_or_assign(std::move(name), std::move(digests));
                continue;
            }
        } catch (const ktException&) {
            // It does not parse: counted with the others below.
        }
        ++unusable;
    }
    if (unusable != 0)
        m_Log.WriteLogLine(
            FormatResourceString(TextId::KeyJournalUnusable, static_cast<int>(unusable), KeyJournalName().c_str()));
    return keys;
}

void QueueFile::ClearKeyJournal()
{
    StateJournal::Clear(TheMessageStore().PathOf(kKeyJournalStem));
}

void QueueFile::LoadFailed()
{
    m_Log.WriteLogLine(FormatResourceString(TextId::QueueLoadFailed));
    m_WarningEvent(FormatResourceString(TextId::QueueLoadFailed));
}

std::unique_ptr<cMessage> QueueFile::NewQueuedMessage(bool trusted) const
{
    auto message = std::make_unique<cMessage>();
    message->SetAnalysisSettings(HeaderAnalysisSettings::Defaults(m_Settings.ReplaceInvalidchars));
    message->m_bTrustedSource = trusted;
    return message;
}

bool QueueFile::ConvertOldMessageQueue(std::vector<std::string>& names)
{
    std::optional<ktArchive> archive = ReadStateFile(TheMessageStore().PathOf(kQueueFile)).archive;
    try {
        if (!archive || archive->ReadInt() != kOldQueueFileVersion)
            return false;
    } catch (const ktException&) {
        return false;
    }
    m_Log.WriteLogLine(FormatResourceString(TextId::ConvertingQueue));
    try {
        const std::int32_t count = archive->ReadInt();
        for (std::int32_t i = 0; i < count; ++i) {
            // Written by the service itself.
            std::unique_ptr<cMessage> message = NewQueuedMessage(true);
            for (int skip = 0; skip < kOldSkippedTexts; ++skip)
                archive->ReadText();
            message->m_bDistribute = archive->ReadInt() != 0;
            message->m_ForwardAllTo = archive->ReadText();
            const std::int32_t lines = archive->ReadInt();
            for (std::int32_t line = 0; line < lines; ++line)
                message->AddData(archive->ReadText());
            const std::int32_t further = archive->ReadInt();
            for (std::int32_t skip = 0; skip < further; ++skip)
                archive->ReadText();
            message->Flush();
            if (!message->HasOwnFile())
                continue; // a record without text holds no mail, and made no file
            message->AddFileNameTo(names);
            m_Queue.push_back(*message);
        }
    } catch (const ktException&) {
        LoadFailed();
    }
    m_Owner.saveQueue();
    return true;
}

bool QueueFile::ReadQueueFile(std::vector<std::string>& names, const std::set<std::string>& finished)
{
    bool dropped = false;
    StateFileContent content = ReadStateFile(TheMessageStore().PathOf(kQueueFile));
    std::optional<ktArchive>& archive = content.archive;
    if (!archive) {
        // Damaged or unreadable: no record is trusted, every message file is an orphan.
        if (content.fault != StateFileFault::Missing)
            LoadFailed();
        return dropped;
    }
    try {
        if (archive->ReadInt() != kQueueFileVersion)
            throw ktException("wrong version");
        const std::int32_t count = archive->ReadInt();
        if (count != 0)
            m_Log.WriteLogLine(FormatResourceString(TextId::LoadingQueued, count));
        for (std::int32_t i = 0; i < count; ++i) {
            // The record names its own file; the new name is not used.
            auto message = std::make_unique<cMessage>();
            message->SetAnalysisSettings(HeaderAnalysisSettings::Defaults(m_Settings.ReplaceInvalidchars));
            message->Serialize(*archive, names);
            if (finished.contains(message->GetFileName())) {
                dropped = true; // delivery finished it; its file goes with the journal
                continue;
            }
            try {
                message->GetSize();
            } catch (const ktException& e) {
                m_Log.WriteLogLine(FormatResourceString(TextId::Failure) + " " + e.GetText());
                m_Log.WriteLogLine(FormatResourceString(TextId::RemovedFromQueue));
                continue;
            }
            RecoverFindingsForSpamCheck(*message);
            m_Queue.push_back(*message);
        }
    } catch (const ktException&) {
        LoadFailed();
    }
    return dropped;
}

void QueueFile::RecoverFindingsForSpamCheck(cMessage& message)
{
    if (!message.LoadedWithoutFindings() || message.m_bSpamChecked)
        return;
    try {
        message.RecoverFindings();
    } catch (const ktException& e) {
        // The mail stays queued; its check goes without the header addresses.
        m_Log.WriteLogLine(FormatResourceString(TextId::Failure) + " " + e.GetText());
    }
}

std::unique_ptr<cMessage> QueueFile::ImportMessageFile(const std::string& path)
{
    // Dropped by the administrator, not fetched.
    std::unique_ptr<cMessage> message = NewQueuedMessage(true);
    message->ReceiveUnderPartialName();
    try {
        message->AddTextFile(path);
        message->MarkComplete();
    } catch (const ktException&) {
        message->DeleteFile(); // no partial file is left behind by this process
        throw;
    }
    // A file of only a line end or two holds no mail.
    if (!message->HasOwnFile() || message->GetSize() < kMinMessageBytes) {
        message->DeleteFile();
        return nullptr;
    }
    SyncMessageFiles({message->GetFileName()});
    return message;
}

std::unique_ptr<cMessage> QueueFile::ImportOrphan(const std::string& path, const MailKeys::Digests* journaled)
{
    // It may have come from a mailbox: untrusted, as a fetched mail.
    std::unique_ptr<cMessage> message = NewQueuedMessage(false);
    // Its journaled digests name the file under each new name before it
    // takes it: a kill between the rename and the next save of the queue
    // leaves a file that the next import still keys by them. A file keyed by
    // its text needs no record: its bytes stay as they are.
    message->AdoptFile(path, [&](const std::string& newName) {
        if (journaled != nullptr && !JournalKeys(newName, *journaled))
            throw ktException(FormatResourceString(TextId::FileError, KeyJournalName().c_str()));
    });
    if (message->GetSize() < kMinMessageBytes) {
        message->DeleteFile();
        return nullptr;
    }
    message->m_MessageId = CleanMessageId(message->m_MessageId);
    // Keyed as the intake keyed the mail, so that its copy fetched again is
    // known in the sent records: by the digests it journaled before it
    // rewrote the file, else by the file.
    if (journaled != nullptr)
        MailKeys::KeyByDigests(*message, *journaled);
    else
        MailKeys::KeyWithoutMessageId(*message, m_Settings.MessageIdSenders);
    return message;
}

void QueueFile::DeletePartialFiles()
{
    const MessageStore& store = TheMessageStore();
    std::vector<std::string> files;
    ListFolder(files, store.PathOf("*.msg" + std::string(cMessage::kPartialSuffix)), false);
    for (const std::string& file : files)
        std::remove(store.PathOf(file).c_str());
}

void QueueFile::RestoreOrphanOldFiles(const std::set<std::string>& listed)
{
    const MessageStore& store = TheMessageStore();
    std::vector<std::string> files;
    ListFolder(files, store.PathOf(std::string("*.msg") + kOldSuffix), false);
    for (const std::string& old : files) {
        const std::string name = old.substr(0, old.size() - std::string_view(kOldSuffix).size());
        // A queued message puts its own back when a step works on it.
        if (!listed.contains(name))
            std::rename(store.PathOf(old).c_str(), store.PathOf(name).c_str());
    }
}

void QueueFile::SaveImported(std::vector<std::string>& files)
{
    if (files.empty())
        return;
    SyncMessageFiles(files);
    // A queue file that cannot be written loses nothing: the files stay orphans.
    m_Owner.saveQueue();
    files.clear();
}

void QueueFile::ImportOrphans(const std::set<std::string>& listed)
{
    const std::map<std::string, MailKeys::Digests> journaled = JournaledKeys();
    std::vector<std::string> imported; // since the queue file was last written
    m_bImportingOrphans = true;
    try {
        RestoreOrphanOldFiles(listed);
        const MessageStore& store = TheMessageStore();
        std::vector<std::string> files;
        ListFolder(files, store.PathOf("*.msg"), false);
        for (const std::string& file : files) {
            const std::string path = store.PathOf(file);
            if (listed.contains(file) || !CanRead(path))
                continue;
            const auto keys = journaled.find(file);
            std::unique_ptr<cMessage> message = ImportOrphan(path, keys == journaled.end() ? nullptr : &keys->second);
            if (!message)
                continue;
            // Its file is the mail's only copy: one that cannot be queued
            // stays an orphan for the next load.
            m_Queue.push_back(*message);
            message->AddFileNameTo(imported);
            if (imported.size() >= kImportStep)
                SaveImported(imported);
        }
        m_bImportingOrphans = false; // the last save clears the key journal
        SaveImported(imported);
    } catch (const ktException&) {
        LoadFailed();
    }
    m_bImportingOrphans = false;
}

void QueueFile::ImportPickupFolder()
{
    const std::string pickup = TheMessageStore().PathOf(kPickupFolder) + "/";
    platform::EnsureDir(pickup);
    std::vector<std::string> files;
    std::vector<std::string> emlFiles;
    ListFolder(files, pickup + "*.msg", false);
    ListFolder(emlFiles, pickup + "*.eml", false);
    files.insert(files.end(), emlFiles.begin(), emlFiles.end());
    if (files.empty())
        return;
    m_Log.WriteLogLine(FormatResourceString(TextId::ReadingPickup, static_cast<int>(files.size())));
    // Picked-up mail gets the sender replacement as fetched mail does; the
    // folder is read before the first cycle too, so the list is read here.
    m_Settings.LoadReplacements();

    std::vector<std::string> imported;
    try {
        for (const std::string& file : files) {
            const std::string path = pickup + file;
            if (!CanRead(path))
                continue; // tried again at the next load
            std::unique_ptr<cMessage> message = ImportMessageFile(path);
            if (message) {
                message->m_AccountName = kPickupAccount;
                message->SetMessageIdToFileName(HeloName(m_Settings));
                m_Owner.replaceSender(*message);
                QueuePickedUp(m_Queue, *message);
            }
            imported.push_back(path);
        }
    } catch (const ktException&) {
        LoadFailed();
    }
    if (imported.empty())
        return;
    // The picked-up files go only once the queue file lists their messages.
    if (!WriteQueueFile()) {
        m_Log.WriteLogLine(FormatResourceString(TextId::FileError, "messages.tmp"));
        return;
    }
    for (const std::string& path : imported)
        std::remove(path.c_str());
}

// The downloaded-UID records ("msguids.tmp" with its backup "msguids2.bak")
// and the sent-message records ("msgids.tmp"), and the pruning of the
// downloaded-UID list.
//
// Layouts (archive encoding of StateFile.h):
//   msguids.tmp, msguids2.bak: int version 1, int count, per record: text key, time
//   msgids.tmp: int version 2, int count, per record: text Message-ID, time,
//               text recipient, text subject (version 1 files lack the subject)
//
// Delivery journals each sent record the moment it is made (StateJournal.h,
// one record: the four fields of a msgids.tmp record); the loader adds the
// journal's records to those of the file, writes the file when that added
// any, and then clears the journal.
//
// Bounds: a record holds what the service writes, or the file is damaged. A
// UID key begins with the account's server, "!", its user and "!"; a sent
// record's Message-ID is longer than five bytes (shorter ones are never
// recorded). So every record takes a few bytes on disk, and the lists keep
// them compact (DownloadedUidList.h, SentIdList.h): a loaded file takes a
// small multiple of its size in memory, however it was crafted.
//
// Every file ends with a checksum (StateFile.h). A UID file that fails it, or
// holds bytes after its records, is damaged and the backup is read instead;
// the records of a sent file that fails it are dropped (a mail of the last
// hour may then be delivered twice, none is lost); a journal record that
// fails it is left out.
//
// Failures are logged as message 78 with the file name, never thrown; a file
// that does not exist yet (a fresh installation) is no failure.

#include "ZelmorSrv/cycle/CMailCycle.h"
#include "ZelmorSrv/cycle/StateFile.h"
#include "ZelmorSrv/cycle/StateJournal.h"
#include "common/ktException.h"
#include "common/ktFormat.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace {

constexpr const char* kUidFile = "msguids.tmp";
constexpr const char* kUidBackupFile = "msguids2.bak";
constexpr const char* kSentFile = "msgids.tmp";

constexpr std::int32_t kUidFileVersion = 1;
constexpr std::int32_t kSentFileVersion = 2;
// Sent records of this age in whole minutes or older are dropped at a save.
constexpr std::int64_t kSentRecordMinutes = 60;
// Downloaded-UID records of any account are dropped past this age in days.
constexpr std::int64_t kMaxUidRecordDays = 2000;
// Records of accounts that keep no mail, or keep it N days, stay this much longer.
constexpr std::int64_t kUidGraceDays = 2;
constexpr std::int64_t kSecondsPerDay = 86400;

// Archive bytes of the fields around a record's texts: one length byte per
// text and the 4-byte time.
constexpr std::size_t kUidRecordFieldBytes = 1 + 4;
constexpr std::size_t kSentRecordFieldBytes = 1 + 4 + 1 + 1;
// The shortest key the service writes: a server of one letter and no user ("s!!").
constexpr std::size_t kMinUidKeyBytes = 3;
// Sent records are made only for Message-IDs longer than this.
constexpr std::size_t kMinSentIdBytes = 6;

// True when `key` begins as the service's keys do: a server, "!", a user, "!".
bool IsUidKey(std::string_view key)
{
    const std::size_t server = key.find('!');
    return server != 0 && server != std::string_view::npos && key.find('!', server + 1) != std::string_view::npos;
}

// How many records of at least `minBytes` each a count of `count` may
// really announce in what is left of `archive`: room to reserve, never more
// than the bytes could hold.
std::size_t RecordsThatFit(const ktArchive& archive, std::int32_t count, std::size_t minBytes)
{
    if (count <= 0)
        return 0;
    return std::min(static_cast<std::size_t>(count), archive.Remaining() / minBytes);
}

void WriteSentRecord(ktArchive& archive, const cMessage_Sent& record)
{
    archive.WriteText(record.m_MessageId);
    archive.WriteTime(record.m_Time);
    archive.WriteText(record.m_Recipient);
    archive.WriteText(record.m_Subject);
}

cMessage_Sent ReadSentRecord(ktArchive& archive, std::int32_t version)
{
    cMessage_Sent record;
    record.m_MessageId = archive.ReadText();
    if (record.m_MessageId.size() < kMinSentIdBytes)
        throw ktException("Sent record with a Message-ID the service never records");
    record.m_Time = archive.ReadTime();
    record.m_Recipient = archive.ReadText();
    if (version > 1)
        record.m_Subject = archive.ReadText();
    return record;
}

void WriteUidRecords(ktArchive& archive, const DownloadedUidList& records)
{
    archive.WriteInt(kUidFileVersion);
    archive.WriteInt(static_cast<std::int32_t>(records.size()));
    for (const UidRecordView record : records) {
        archive.WriteText(record.m_Key);
        archive.WriteTime(record.m_Time);
    }
}

enum class UidFileRead { Read, Missing, Failed };

// Appends the records of one UID file to `records`; Failed when the file
// cannot be read or ends early (the records read before stay).
UidFileRead ReadUidFile(const std::string& path, DownloadedUidList& records)
{
    StateFileContent content = ReadStateFile(path);
    if (content.fault == StateFileFault::Missing)
        return UidFileRead::Missing;
    std::optional<ktArchive>& archive = content.archive;
    if (!archive)
        return UidFileRead::Failed;
    try {
        archive->ReadInt(); // version, only one exists
        const std::int32_t count = archive->ReadInt();
        const std::size_t fit = RecordsThatFit(*archive, count, kUidRecordFieldBytes + kMinUidKeyBytes);
        records.Reserve(fit, archive->Remaining() - fit * kUidRecordFieldBytes);
        for (std::int32_t i = 0; i < count; ++i) {
            cUID_Downloaded record;
            record.m_Key = archive->ReadText();
            if (!IsUidKey(record.m_Key))
                return UidFileRead::Failed;
            record.m_Time = archive->ReadTime();
            records.push_back(record);
        }
    } catch (const ktException&) {
        return UidFileRead::Failed;
    }
    // Bytes after the records: a damaged trailer, or a damaged count.
    return archive->AtEnd() ? UidFileRead::Read : UidFileRead::Failed;
}

// The account whose records begin with its server (without a switch-off
// marker), "!", its user and "!"; null when none.
const POP3_IMAP_Properties* OwnerOf(std::string_view key, const std::vector<POP3_IMAP_Properties>& accounts)
{
    for (const POP3_IMAP_Properties& account : accounts) {
        if (key.starts_with(ServerWithoutMark(account.Server) + "!" + account.Username + "!"))
            return &account;
    }
    return nullptr;
}

} // namespace

void CMailCycle::SaveDownloadedUids()
{
    // Written as it is made: the file's bytes are never held whole. A time
    // that does not fit the file writes nothing: the last good files stay.
    const auto write = [this](ktArchive& archive) { WriteUidRecords(archive, m_DownloadedUids); };
    if (!WriteStateFile(InProgramFolder(kUidFile), write)) {
        m_Log.WriteLogLine(FormatResourceString(TextId::FileError, kUidFile));
        return;
    }
    if (!WriteStateFile(InProgramFolder(kUidBackupFile), write))
        m_Log.WriteLogLine(FormatResourceString(TextId::FileError, kUidBackupFile));
}

void CMailCycle::LoadDownloadedUids()
{
    ClearDownloadedUids();
    const UidFileRead main = ReadUidFile(InProgramFolder(kUidFile), m_DownloadedUids);
    if (main == UidFileRead::Read)
        return;
    ClearDownloadedUids();
    const UidFileRead backup = ReadUidFile(InProgramFolder(kUidBackupFile), m_DownloadedUids);
    // A fresh installation has neither file yet: nothing to warn of.
    if (main == UidFileRead::Missing && backup == UidFileRead::Missing)
        return;
    m_Log.WriteLogLine(FormatResourceString(TextId::FileError, kUidFile));
    if (backup != UidFileRead::Read)
        m_Log.WriteLogLine(FormatResourceString(TextId::FileError, kUidBackupFile));
}

bool CMailCycle::SaveSentIds()
{
    const std::int64_t now = m_Now();
    m_SentIds.EraseByTime([now](std::int64_t time) { return (now - time) / 60 >= kSentRecordMinutes; });
    // Written as it is made: the file's bytes are never held whole. A time
    // that does not fit the file writes nothing: the last good file stays.
    const bool written = WriteStateFile(InProgramFolder(kSentFile), [this](ktArchive& archive) {
        archive.WriteInt(kSentFileVersion);
        archive.WriteInt(static_cast<std::int32_t>(m_SentIds.size()));
        for (std::size_t i = 0; i < m_SentIds.size(); ++i)
            WriteSentRecord(archive, m_SentIds[i]);
    });
    if (!written)
        m_Log.WriteLogLine(FormatResourceString(TextId::FileError, kSentFile));
    return written;
}

void CMailCycle::LoadSentIds()
{
    ClearSentIds();
    StateFileContent content = ReadStateFile(InProgramFolder(kSentFile));
    std::optional<ktArchive>& archive = content.archive;
    if (!archive && content.fault != StateFileFault::Missing)
        m_Log.WriteLogLine(FormatResourceString(TextId::FileError, kSentFile));
    if (archive) {
        try {
            const std::int32_t version = archive->ReadInt();
            const std::int32_t count = archive->ReadInt();
            const std::size_t fit = RecordsThatFit(*archive, count, kSentRecordFieldBytes + kMinSentIdBytes);
            m_SentIds.Reserve(fit, archive->Remaining() - fit * kSentRecordFieldBytes);
            for (std::int32_t i = 0; i < count; ++i)
                m_SentIds.push_back(ReadSentRecord(*archive, version));
        } catch (const ktException&) {
            m_Log.WriteLogLine(FormatResourceString(TextId::FileError, kSentFile));
        }
    }
    ApplySentJournal();
}

void CMailCycle::ApplySentJournal()
{
    const StateJournal::Records read = StateJournal::Read(InProgramFolder(kSentFile));
    if (read.damaged != 0)
        m_Log.WriteLogLine(
            FormatResourceString(TextId::FileError, (kSentFile + std::string(StateJournal::kSuffix)).c_str()));
    const std::vector<std::string>& journal = read.records;
    if (journal.empty())
        return;
    bool added = false;
    for (const std::string& bytes : journal) {
        try {
            ktArchive archive = ktArchive::ForLoading(bytes);
            cMessage_Sent record = ReadSentRecord(archive, kSentFileVersion);
            if (!m_SentIds.Contains(record)) {
                m_SentIds.push_back(record);
                added = true;
            }
        } catch (const ktException&) {
            // A damaged record adds nothing.
        }
    }
    // The journal goes once the file holds its records.
    if (!added || SaveSentIds())
        StateJournal::Clear(InProgramFolder(kSentFile));
}

StateJournal CMailCycle::SentIdsJournal() const
{
    return StateJournal(InProgramFolder(kSentFile));
}

std::string CMailCycle::SentJournalRecord(const cMessage_Sent& record)
{
    ktArchive archive = ktArchive::ForStoring();
    WriteSentRecord(archive, record);
    return archive.Bytes();
}

void CMailCycle::ClearDownloadedUids()
{
    m_DownloadedUids.clear();
}

void CMailCycle::ClearSentIds()
{
    m_SentIds.clear();
}

void CMailCycle::PruneDownloadedUids()
{
    const std::int64_t now = m_Now();
    m_DownloadedUids.EraseIf([&](const UidRecordView& record) {
        const POP3_IMAP_Properties* owner = OwnerOf(record.m_Key, m_Settings.Accounts);
        if (owner == nullptr)
            return true;
        const std::int64_t days = (now - record.m_Time) / kSecondsPerDay;
        if (owner->Leave_Mail_on_Host == kKeepForDays && days > owner->Leave_Mail_on_Host_days + kUidGraceDays)
            return true;
        if (owner->Leave_Mail_on_Host == kDeleteAfterDownload && days > kUidGraceDays)
            return true;
        return days > kMaxUidRecordDays || record.m_bDeletedOnServer;
    });
}

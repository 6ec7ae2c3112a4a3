/*
 * Appends checked records to a state file's journal and reads them back. Append writes each record
 * as one archive text holding kChecksumMark, the record's CRC-32 and the record. Sync calls
 * fdatasync only when something was appended since the last Sync. Read sorts each text into
 * unmarked records kept as they are, verified records and damaged ones, and stops at the first
 * text the archive cannot read whole.
 */
#include "ZelmorSrv/cycle/StateJournal.h"

#include "ZelmorSrv/cycle/StateFile.h"
#include "common/ktArchive.h"
#include "common/ktException.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// Journals hold addresses and subjects of the company's mail.
constexpr mode_t kJournalMode = 0600;

} // namespace

StateJournal::StateJournal(const std::string& stateFile) : m_Name(stateFile + std::string(kSuffix)) {}

bool StateJournal::Append(std::string_view record)
{
    // Opened on first use in append mode; when open fails, this call returns false and the next
    // Append tries again.
    if (!m_File.Valid())
        m_File.Reset(::open(m_Name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kJournalMode));
    if (!m_File.Valid())
        return false;
    ktArchive archive = ktArchive::ForStoring();
    // Mark, CRC and record go out in one WriteAll, so a crash leaves at most one incomplete text
    // at the journal's end.
    archive.WriteText(std::string(kChecksumMark) + Crc32Bytes(Crc32(record)) + std::string(record));
    // Set before the write, so Sync still flushes even when this write fails.
    m_bUnsynced = true;
    return static_cast<bool>(platform::WriteAll(m_File.Get(), archive.Bytes()));
}

bool StateJournal::Sync()
{
    if (!m_bUnsynced)
        return true;
    m_bUnsynced = false;
    return m_File.Valid() && ::fdatasync(m_File.Get()) == 0;
}

StateJournal::Records StateJournal::Read(const std::string& stateFile)
{
    Records read;
    // Appended records, without the trailer of a state file.
    std::string journal;
    // A missing or unreadable journal gives an empty result with cut left false.
    if (!platform::ReadWholeFile(stateFile + std::string(kSuffix), journal, kMaxStateFileBytes))
        return read;
    ktArchive archive = ktArchive::ForLoading(std::move(journal));
    constexpr std::size_t kCheckBytes = kChecksumMark.size() + 4;
    try {
        while (!archive.AtEnd()) {
            std::string record = archive.ReadText();
            if (!record.starts_with(kChecksumMark)) {
                read.records.push_back(std::move(record)); // written before records were checked
                continue;
            }
            // std::min keeps substr in range for a marked text shorter than twelve bytes; such a
            // text then fails the size test below and is counted as damaged.
            const std::string_view bytes = std::string_view(record).substr(std::min(kCheckBytes, record.size()));
            if (record.size() < kCheckBytes || record.substr(kChecksumMark.size(), 4) != Crc32Bytes(Crc32(bytes)))
                ++read.damaged;
            else
                read.records.emplace_back(bytes);
        }
    } catch (const ktException&) {
        // The process died while writing the last record: it was never made.
        read.cut = true;
    }
    return read;
}

bool StateJournal::Clear(const std::string& stateFile)
{
    const std::string name = stateFile + std::string(kSuffix);
    // A journal that never existed counts as cleared.
    return ::unlink(name.c_str()) == 0 || errno == ENOENT;
}

#include "ZelmorSrv/cycle/StateJournal.h"

#include "ZelmorSrv/cycle/StateFile.h"
#include "common/ktArchive.h"
#include "common/ktException.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace {

constexpr const char* kJournalSuffix = ".journal";
// Journals hold addresses and subjects of the company's mail.
constexpr mode_t kJournalMode = 0600;

} // namespace

StateJournal::StateJournal(const std::string& stateFile) : m_Name(stateFile + kJournalSuffix) {}

bool StateJournal::Append(std::string_view record)
{
    if (!m_File.Valid())
        m_File.Reset(::open(m_Name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kJournalMode));
    if (!m_File.Valid())
        return false;
    ktArchive archive = ktArchive::ForStoring();
    archive.WriteText(record);
    m_bUnsynced = true;
    return platform::WriteAll(m_File.Get(), archive.Bytes());
}

bool StateJournal::Sync()
{
    if (!m_bUnsynced)
        return true;
    m_bUnsynced = false;
    return m_File.Valid() && ::fdatasync(m_File.Get()) == 0;
}

std::vector<std::string> StateJournal::Read(const std::string& stateFile)
{
    std::vector<std::string> records;
    std::optional<ktArchive> archive = ReadStateFile(stateFile + kJournalSuffix).archive;
    if (!archive)
        return records;
    try {
        while (!archive->AtEnd())
            records.push_back(archive->ReadText());
    } catch (const ktException&) {
        // The process died while writing the last record: it was never made.
    }
    return records;
}

bool StateJournal::Clear(const std::string& stateFile)
{
    const std::string name = stateFile + kJournalSuffix;
    return ::unlink(name.c_str()) == 0 || errno == ENOENT;
}

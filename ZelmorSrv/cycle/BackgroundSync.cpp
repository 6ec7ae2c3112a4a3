/*
 * Starts the write-out of message files on a worker, through a descriptor held for the name when
 * there is one. Finish waits for the worker and flushes every file up to the first one that
 * failed.
 */
#include "ZelmorSrv/cycle/BackgroundSync.h"

#include "message/cMessage.h"
#include "platform/files/Files.h"

#include <cstddef>

BackgroundSync::BackgroundSync(WriteOut writeOut)
    : m_WriteOut(std::move(writeOut)),
      m_Workers(
          kWorkers, [this](const std::string& name) { return WriteOutOne(name); }, kBatch)
{
}

void BackgroundSync::Start(std::string name, platform::UniqueFd file)
{
    if (file.Valid()) {
        const std::lock_guard guard(m_HeldLock);
        // Past kMaxHeldFiles the descriptor is dropped here and the write-out goes by name.
        if (m_Held.size() < kMaxHeldFiles)
            m_Held.try_emplace(name, std::move(file)); // a name handed over twice keeps its first
    }
    m_Workers.Add(std::move(name));
}

int BackgroundSync::WriteOutOne(const std::string& name)
{
    platform::UniqueFd file;
    {
        const std::lock_guard guard(m_HeldLock);
        // The descriptor leaves the map under the lock, so none stays held after its write-out.
        if (const auto held = m_Held.find(name); held != m_Held.end()) {
            file = std::move(held->second);
            m_Held.erase(held);
        }
    }
    return m_WriteOut(name, file.Get());
}

void BackgroundSync::Finish(const std::vector<std::string>& names)
{
    const FileWorkers::Failures failures = m_Workers.WaitIdle();
    std::size_t failedAt = names.size();
    int error = 0;
    // The loop stops at the first name of the list found among the failures, whatever order the
    // worker failed them in.
    for (std::size_t i = 0; i < names.size() && failedAt == names.size(); ++i) {
        if (const auto failed = failures.find(names[i]); failed != failures.end()) {
            failedAt = i;
            error = failed->second;
        }
    }
    if (failedAt == names.size())
        return SyncMessageFiles(names);
    // A file before the one whose write-out failed may fail its flush: the
    // first failure in the list is the one reported.
    SyncMessageFiles({names.begin(), names.begin() + static_cast<std::ptrdiff_t>(failedAt)});
    ThrowMessageFileNotSynced(names[failedAt], error);
}

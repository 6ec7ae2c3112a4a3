#include "ZelmorSrv/cycle/BackgroundSync.h"

#include "message/cMessage.h"
#include "platform/files/Files.h"

#include <cstddef>

void BackgroundSync::Finish(const std::vector<std::string>& names)
{
    const FileWorkers::Failures failures = m_Workers.WaitIdle();
    std::size_t failedAt = names.size();
    int error = 0;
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
    std::string flushFailed;
    const std::vector<std::string> before(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(failedAt));
    if (const platform::FileStatus flushed = platform::SyncFiles(before, flushFailed); !flushed)
        ThrowMessageFileNotSynced(flushFailed, flushed.error);
    ThrowMessageFileNotSynced(names[failedAt], error);
}

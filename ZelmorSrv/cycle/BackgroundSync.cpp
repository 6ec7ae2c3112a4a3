#include "ZelmorSrv/cycle/BackgroundSync.h"

#include "message/cMessage.h"
#include "platform/files/Files.h"

#include <utility>

BackgroundSync::BackgroundSync(WriteOut writeOut) : m_WriteOut(std::move(writeOut)) {}

BackgroundSync::~BackgroundSync()
{
    {
        const std::lock_guard lock(m_Lock);
        m_bStop = true;
    }
    m_Wake.notify_all();
    for (std::thread& worker : m_Workers)
        worker.join();
}

void BackgroundSync::Start(std::string name)
{
    {
        const std::lock_guard lock(m_Lock);
        m_Names.push_back(std::move(name));
        if (m_Workers.size() < kWorkers)
            m_Workers.emplace_back(&BackgroundSync::Work, this);
    }
    m_Wake.notify_one();
}

void BackgroundSync::Finish(const std::vector<std::string>& names)
{
    std::size_t failedAt = names.size();
    int error = 0;
    {
        std::unique_lock lock(m_Lock);
        m_Idle.wait(lock, [this] { return m_Names.empty() && m_nBusy == 0; });
        for (std::size_t i = 0; i < names.size() && failedAt == names.size(); ++i) {
            if (const auto failed = m_Failed.find(names[i]); failed != m_Failed.end()) {
                failedAt = i;
                error = failed->second;
            }
        }
        m_Failed.clear();
    }
    if (failedAt == names.size())
        return SyncMessageFiles(names);
    // A file before the one whose write-out failed may fail its flush: the
    // first failure in the list is the one reported.
    std::string flushFailed;
    std::string flushError;
    const std::vector<std::string> before(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(failedAt));
    if (!platform::SyncFiles(before, flushFailed, flushError))
        ThrowMessageFileNotSynced(flushFailed, flushError);
    ThrowMessageFileNotSynced(names[failedAt], platform::ErrnoText(error));
}

void BackgroundSync::Work()
{
    std::unique_lock lock(m_Lock);
    for (;;) {
        m_Wake.wait(lock, [this] { return m_bStop || !m_Names.empty(); });
        if (m_Names.empty())
            return; // stopped, and nothing left
        std::string name = std::move(m_Names.front());
        m_Names.pop_front();
        ++m_nBusy;
        lock.unlock();
        const int error = m_WriteOut(name);
        lock.lock();
        --m_nBusy;
        if (error != 0)
            m_Failed.emplace(std::move(name), error);
        if (m_Names.empty() && m_nBusy == 0)
            m_Idle.notify_all();
    }
}

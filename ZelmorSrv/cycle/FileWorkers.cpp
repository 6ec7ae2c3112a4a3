/*
 * Runs m_Job on queued names on up to m_nMaxWorkers threads, started only as Add needs them. Each
 * non-zero result is kept by name until WaitIdle hands it out.
 */
#include "ZelmorSrv/cycle/FileWorkers.h"

#include <utility>

FileWorkers::FileWorkers(std::size_t workers, Job job) : m_nMaxWorkers(workers), m_Job(std::move(job)) {}

FileWorkers::~FileWorkers()
{
    {
        const std::lock_guard lock(m_Lock);
        m_bStop = true;
    }
    m_Wake.notify_all();
    for (std::thread& worker : m_Workers)
        worker.join();
}

void FileWorkers::Add(std::string name)
{
    {
        const std::lock_guard lock(m_Lock);
        m_Names.push_back(std::move(name));
        // Threads already running pick up later names, so the pool never grows past its maximum.
        if (m_Workers.size() < m_nMaxWorkers)
            m_Workers.emplace_back(&FileWorkers::Work, this);
    }
    m_Wake.notify_one();
}

FileWorkers::Failures FileWorkers::WaitIdle()
{
    std::unique_lock lock(m_Lock);
    m_Idle.wait(lock, [this] { return m_Names.empty() && m_nBusy == 0; });
    // Idle also waits for jobs already taken off the queue; the failures are handed out and reset
    // for the next round.
    return std::exchange(m_Failed, {});
}

void FileWorkers::Work()
{
    std::unique_lock lock(m_Lock);
    for (;;) {
        m_Wake.wait(lock, [this] { return m_bStop || !m_Names.empty(); });
        // After a stop, names still queued are worked off first; a worker returns only once the
        // queue is empty.
        if (m_Names.empty())
            return; // stopped, and nothing left
        std::string name = std::move(m_Names.front());
        m_Names.pop_front();
        ++m_nBusy;
        // The job runs unlocked, so Add and the other workers go on meanwhile.
        lock.unlock();
        const int error = m_Job(name);
        lock.lock();
        --m_nBusy;
        if (error != 0)
            m_Failed.emplace(std::move(name), error);
        if (m_Names.empty() && m_nBusy == 0)
            m_Idle.notify_all();
    }
}

/*
 * Queues file names under one mutex and hands them to worker threads, which run the job outside
 * the lock and collect its failures. Add starts a worker each time it finds a full batch queued,
 * up to the limit. WaitIdle and the destructor release a batch that is not full and start a worker
 * if none exists yet. Then WaitIdle waits on m_Idle, and the destructor joins every worker.
 */
#include "common/FileWorkers.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>

FileWorkers::FileWorkers(std::size_t workers, Job job, std::size_t batch)
    : m_nMaxWorkers(workers), m_nBatch(std::max<std::size_t>(batch, 1)), m_Job(std::move(job))
{
}

FileWorkers::~FileWorkers()
{
    {
        const std::lock_guard lock(m_Lock);
        m_bStop = true;
        // Names fewer than one batch never started a worker in Add, so one is started here to run
        // them before the join.
        if (!m_Names.empty() && m_Workers.empty())
            m_Workers.emplace_back(&FileWorkers::Work, this); // a batch that never filled
    }
    // Woken workers see m_bStop and take the rest, however few, until the queue is empty; then
    // each returns.
    m_Wake.notify_all();
    for (std::thread& worker : m_Workers)
        worker.join();
}

void FileWorkers::Add(std::string name)
{
    {
        const std::lock_guard lock(m_Lock);
        m_Names.push_back(std::move(name));
        if (m_Names.size() < m_nBatch)
            return; // the batch waits for more names, or for WaitIdle
        // Workers are never ended before the destructor, so their count only grows, up to
        // m_nMaxWorkers.
        if (m_Workers.size() < m_nMaxWorkers)
            m_Workers.emplace_back(&FileWorkers::Work, this);
    }
    m_Wake.notify_one();
}

FileWorkers::Failures FileWorkers::WaitIdle()
{
    std::unique_lock lock(m_Lock);
    if (!m_Names.empty() && m_Workers.empty())
        m_Workers.emplace_back(&FileWorkers::Work, this);
    // While this count is above 0, NamesReady lets a worker take a batch that is not full.
    ++m_nWaiting;
    m_Wake.notify_all(); // the names of a batch not yet full go now
    m_Idle.wait(lock, [this] { return m_Names.empty() && m_nBusy == 0; });
    --m_nWaiting;
    // Hands over the failures since the last call and leaves the map empty for the next.
    return std::exchange(m_Failed, {});
}

bool FileWorkers::NamesReady() const
{
    // With a batch of 8 and 3 names queued, a worker takes them only once stopping or while
    // WaitIdle waits.
    return m_Names.size() >= m_nBatch || (!m_Names.empty() && (m_bStop || m_nWaiting > 0));
}

void FileWorkers::Work()
{
    std::unique_lock lock(m_Lock);
    std::vector<std::string> taken;
    for (;;) {
        m_Wake.wait(lock, [this] { return m_bStop || NamesReady(); });
        // The wait ends with an empty queue only when m_bStop is set.
        if (m_Names.empty())
            return; // stopped, and nothing left
        const auto count = static_cast<std::ptrdiff_t>(std::min(m_Names.size(), m_nBatch));
        taken.assign(std::make_move_iterator(m_Names.begin()), std::make_move_iterator(m_Names.begin() + count));
        m_Names.erase(m_Names.begin(), m_Names.begin() + count);
        m_nBusy += taken.size();
        // The jobs run unlocked, so Add and the other workers go on meanwhile.
        lock.unlock();
        std::vector<std::pair<std::string, int>> failed;
        for (std::string& name : taken)
            if (const int error = m_Job(name); error != 0)
                failed.emplace_back(std::move(name), error);
        lock.lock();
        m_nBusy -= taken.size();
        for (auto& [name, error] : failed)
            m_Failed.emplace(std::move(name), error);
        // Both conditions are checked under the lock that WaitIdle's predicate takes, so its
        // wake-up is not lost.
        if (m_Names.empty() && m_nBusy == 0)
            m_Idle.notify_all();
    }
}

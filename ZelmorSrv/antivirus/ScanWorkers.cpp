/*
 * Runs scans on worker threads. Add queues a path and marks it pending in m_Outcomes, Work takes
 * queued paths and stores their outcomes, Take waits for one outcome and removes it, and Clear
 * stops and joins the workers.
 */
#include "ZelmorSrv/antivirus/ScanWorkers.h"

#include <utility>

ScanWorkers::ScanWorkers(const platform::AntivirusEngine& engine, unsigned maxWorkers)
    : m_Engine(engine), m_nMaxWorkers(maxWorkers)
{
}

ScanWorkers::~ScanWorkers()
{
    Clear();
}

void ScanWorkers::Add(const std::string& path)
{
    {
        const std::lock_guard lock(m_Lock);
        // A path that is pending or not yet taken is not queued twice; once taken, it can be added
        // again.
        if (!m_Outcomes.try_emplace(path).second)
            return;
        m_Queued.push_back(path);
        if (m_Workers.size() < m_nMaxWorkers)
            m_Workers.emplace_back(&ScanWorkers::Work, this);
    }
    m_Wake.notify_one();
}

std::optional<platform::VirusScanOutcome> ScanWorkers::Take(const std::string& path)
{
    std::unique_lock lock(m_Lock);
    const auto found = m_Outcomes.find(path);
    if (found == m_Outcomes.end())
        return std::nullopt;
    // The iterator stays usable while waiting: only the owner's thread inserts or erases entries,
    // and it is waiting here.
    m_Scanned.wait(lock, [&] { return found->second.has_value(); });
    std::optional<platform::VirusScanOutcome> outcome = std::move(found->second);
    m_Outcomes.erase(found);
    return outcome;
}

void ScanWorkers::Clear()
{
    {
        const std::lock_guard lock(m_Lock);
        m_bStop = true;
    }
    m_Wake.notify_all();
    for (std::thread& worker : m_Workers)
        worker.join();
    m_Workers.clear();
    m_Queued.clear();
    m_Outcomes.clear();
    // No worker is left, so the flag is reset without the lock, and a later Add starts fresh
    // workers.
    m_bStop = false;
}

void ScanWorkers::Work()
{
    std::unique_lock lock(m_Lock);
    for (;;) {
        // A stop wins over queued files, so Clear leaves them unscanned.
        m_Wake.wait(lock, [this] { return m_bStop || !m_Queued.empty(); });
        if (m_bStop)
            return;
        const std::string path = std::move(m_Queued.front());
        m_Queued.pop_front();
        // The lock is released during the scan, so other workers and Take can proceed.
        lock.unlock();
        platform::VirusScanOutcome outcome = m_Engine.ScanFile(path);
        lock.lock();
        // The entry stays until Take or Clear, and Clear waits for this worker.
        m_Outcomes.at(path) = std::move(outcome);
        // notify_all because Take waits for one particular path, not for any outcome.
        m_Scanned.notify_all();
    }
}

#include "ZelmorSrv/cycle/BackgroundRemoval.h"

#include <unistd.h>

#include <cerrno>

bool DeleteMessageFiles(const std::string& name)
{
    bool gone = true;
    for (const std::string& path : {name, name + ".old"})
        gone = (::unlink(path.c_str()) == 0 || errno == ENOENT) && gone;
    return gone;
}

BackgroundRemoval::~BackgroundRemoval()
{
    Wait();
}

void BackgroundRemoval::Remove(std::string name)
{
    {
        const std::lock_guard lock(m_Lock);
        m_Names.push_back(std::move(name));
        m_bStop = false;
    }
    if (m_Workers.size() < kWorkers)
        m_Workers.emplace_back(&BackgroundRemoval::Work, this);
    m_Wake.notify_one();
}

void BackgroundRemoval::Wait()
{
    {
        const std::lock_guard lock(m_Lock);
        m_bStop = true;
    }
    m_Wake.notify_all();
    for (std::thread& worker : m_Workers)
        worker.join();
    m_Workers.clear();
}

void BackgroundRemoval::Work()
{
    std::unique_lock lock(m_Lock);
    for (;;) {
        m_Wake.wait(lock, [this] { return m_bStop || !m_Names.empty(); });
        if (m_Names.empty())
            return; // stopped, and nothing left
        const std::string name = std::move(m_Names.front());
        m_Names.pop_front();
        lock.unlock();
        DeleteMessageFiles(name);
        lock.lock();
    }
}

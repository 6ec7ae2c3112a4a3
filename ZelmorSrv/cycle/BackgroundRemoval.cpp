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
    }
    if (!m_Worker.joinable()) {
        m_bStop = false;
        m_Worker = std::thread(&BackgroundRemoval::Work, this);
    }
    m_Wake.notify_one();
}

void BackgroundRemoval::Wait()
{
    if (!m_Worker.joinable())
        return;
    {
        const std::lock_guard lock(m_Lock);
        m_bStop = true;
    }
    m_Wake.notify_one();
    m_Worker.join();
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

#pragma once
// Runs one job per file name on worker threads, so that the service thread
// does not wait for the disk: the names are taken in the order they were
// handed over, by up to the given number of workers, started as the first
// names arrive. WaitIdle returns once every name handed over is done, with
// the names whose job failed since the last WaitIdle.
//
// Threads: Add and WaitIdle are called from one thread, the owner's; a job
// touches nothing but the name it is handed. The destructor waits for the
// names handed over.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class FileWorkers {
public:
    // The job for one file: 0, or the errno of its failure.
    using Job = std::function<int(const std::string& name)>;
    // The names whose job failed, with the errno.
    using Failures = std::unordered_map<std::string, int>;

    FileWorkers(std::size_t workers, Job job);
    ~FileWorkers();
    FileWorkers(const FileWorkers&) = delete;
    FileWorkers& operator=(const FileWorkers&) = delete;

    void Add(std::string name);
    Failures WaitIdle();

private:
    void Work();

    const std::size_t m_nMaxWorkers;
    Job m_Job;
    std::mutex m_Lock;
    std::condition_variable m_Wake;  // for the workers: a name or the stop
    std::condition_variable m_Idle;  // for WaitIdle: nothing queued or in flight
    std::deque<std::string> m_Names; // queued, not yet taken by a worker
    std::size_t m_nBusy = 0;         // jobs in flight
    Failures m_Failed;
    bool m_bStop = false;
    std::vector<std::thread> m_Workers;
};

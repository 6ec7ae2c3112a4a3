#pragma once
// Runs one job per file name on worker threads, so that the service thread
// does not wait for the disk: the names are taken in the order they were
// handed over, by up to the given number of workers, started as the first
// names arrive. WaitIdle returns once every name handed over is done, with
// the names whose job failed since the last WaitIdle.
//
// Hand-offs in batches: with a batch size above 1, the names wait until that
// many are queued (or WaitIdle or the destructor asks for the rest), and a
// worker then takes up to a batch at once. Waking a worker costs the owner a
// system call and both threads a context switch; for jobs that only start
// work that the kernel finishes later (a write-out), one wake per batch keeps
// that cost off every name; so do jobs that wait themselves (deletions),
// as long as each worker still gets a batch while the others work on theirs.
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

    FileWorkers(std::size_t workers, Job job, std::size_t batch = 1);
    ~FileWorkers();
    FileWorkers(const FileWorkers&) = delete;
    FileWorkers& operator=(const FileWorkers&) = delete;

    void Add(std::string name);
    Failures WaitIdle();

private:
    void Work();
    // A worker has names to take: a whole batch, or the rest once asked for.
    bool NamesReady() const;

    const std::size_t m_nMaxWorkers;
    const std::size_t m_nBatch;
    Job m_Job;
    std::mutex m_Lock;
    std::condition_variable m_Wake;  // for the workers: a name or the stop
    std::condition_variable m_Idle;  // for WaitIdle: nothing queued or in flight
    std::deque<std::string> m_Names; // queued, not yet taken by a worker
    std::size_t m_nBusy = 0;         // jobs in flight
    Failures m_Failed;
    bool m_bStop = false;
    std::size_t m_nWaiting = 0; // WaitIdle calls waiting: the names of a batch not yet full go at once
    std::vector<std::thread> m_Workers;
};

#pragma once
// Makes fetched message files durable in two steps, so that the retrieval
// does not wait for the disk. As each message is kept, a worker starts
// writing its file's data out (platform::StartWriteOut: no wait, no journal
// commit); at a checkpoint, Finish flushes the files (fsync) and the working
// folder, and since their data is written by then, the flushes wait mostly
// for one journal commit. Flushing each file on its own as it is kept would
// force a journal commit per file, which holds up the creation of the next
// message files (measured: slower than flushing at the checkpoint alone).
//
// Finish throws the ktException of SyncMessageFiles naming the first file of
// its list that could not be written out or flushed, whichever step met the
// failure.
//
// Threads: Start and Finish are called from one thread, the owner's; the
// worker touches nothing but the names it is handed. The destructor waits
// for the write-outs handed over.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class BackgroundSync {
public:
    // Starts writing out one file: 0, or the errno of the failure.
    using WriteOut = std::function<int(const std::string& path)>;

    // Write-outs started at once: each takes a fraction of a millisecond, one
    // worker keeps up with the retrieval (measured).
    static constexpr std::size_t kWorkers = 1;

    explicit BackgroundSync(WriteOut writeOut);
    ~BackgroundSync();
    BackgroundSync(const BackgroundSync&) = delete;
    BackgroundSync& operator=(const BackgroundSync&) = delete;

    // Hands over the complete message file `name`: its write-out begins.
    void Start(std::string name);
    // Returns once every file of `names` and the working folder are on disk
    // (SyncMessageFiles); throws ktException naming the first file of `names`
    // that could not be written out or flushed.
    void Finish(const std::vector<std::string>& names);

private:
    void Work();

    WriteOut m_WriteOut;
    std::mutex m_Lock;
    std::condition_variable m_Wake;  // for the worker: a name or the stop
    std::condition_variable m_Idle;  // for Finish: nothing queued or in flight
    std::deque<std::string> m_Names; // queued, not yet taken by the worker
    std::size_t m_nBusy = 0;         // write-outs in flight
    // The names whose write-out failed since the last Finish, with the errno.
    std::unordered_map<std::string, int> m_Failed;
    bool m_bStop = false;
    std::vector<std::thread> m_Workers;
};

#pragma once
// Makes fetched message files durable in two steps, so that the retrieval
// does not wait for the disk. As the messages are kept, a worker starts
// writing their files' data out, kBatch files at a time
// (platform::StartWriteOut: no wait, no journal commit); at a checkpoint, Finish flushes the files (fsync) and the
// working folder, and since their data is written by then, the flushes wait mostly for one journal commit. Flushing
// each file on its own as it is kept would force a journal commit per file, which holds up the creation of the next
// message files (measured: slower than flushing at the checkpoint alone).
//
// Finish throws the ktException of SyncMessageFiles naming the first file of
// its list that could not be written out or flushed, whichever step met the
// failure.
//
// Threads: Start and Finish are called from one thread, the owner's; the
// worker touches nothing but the names it is handed (FileWorkers.h). The
// destructor waits for the write-outs handed over.

#include "ZelmorSrv/cycle/FileWorkers.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

class BackgroundSync {
public:
    // Starts writing out one file: 0, or the errno of the failure.
    using WriteOut = FileWorkers::Job;

    // Write-outs started at once: each takes a fraction of a millisecond, one
    // worker keeps up with the retrieval (measured).
    static constexpr std::size_t kWorkers = 1;
    // Files handed to the worker at once: it is woken once per batch, not
    // per message. A write-out only starts the disk's work, so starting a
    // few messages later changes nothing at the checkpoint, which waits for
    // every handed-over file and flushes each (measured: the wake per
    // message cost the retrieval a system call and two context switches).
    static constexpr std::size_t kBatch = 16;

    explicit BackgroundSync(WriteOut writeOut) : m_Workers(kWorkers, std::move(writeOut), kBatch) {}

    // Hands over the complete message file `name`: its write-out begins.
    void Start(std::string name) { m_Workers.Add(std::move(name)); }
    // Returns once every file of `names` and the working folder are on disk
    // (SyncMessageFiles); throws ktException naming the first file of `names`
    // that could not be written out or flushed.
    void Finish(const std::vector<std::string>& names);

private:
    FileWorkers m_Workers;
};

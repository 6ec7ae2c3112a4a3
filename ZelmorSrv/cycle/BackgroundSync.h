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
// A file may be handed over with a descriptor that its writer still held: the
// write-out then goes through it instead of opening the file by name again.
// At most kMaxHeldFiles such descriptors wait for the worker; a file handed
// over beyond them is opened by name as one without. The flush at the
// checkpoint always opens each file by name: it must reach the file that
// bears the name then, which a held descriptor may no longer be (a file
// deleted or replaced meanwhile fails the checkpoint, and its mail stays on
// the server).
//
// Threads: Start and Finish are called from one thread, the owner's; the
// worker touches nothing but the names it is handed and their descriptors
// (FileWorkers.h). The destructor waits for the write-outs handed over.

#include "common/FileWorkers.h"
#include "platform/files/Files.h"

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class BackgroundSync {
public:
    // Starts writing out the file `name`, through `fd` when that is a
    // descriptor of it (-1 when none came with it): 0, or the errno of the failure.
    using WriteOut = std::function<int(const std::string& name, int fd)>;

    // Write-outs started at once: each takes a fraction of a millisecond, one
    // worker keeps up with the retrieval (measured).
    static constexpr std::size_t kWorkers = 1;
    // Files handed to the worker at once: it is woken once per batch, not
    // per message. A write-out only starts the disk's work, so starting a
    // few messages later changes nothing at the checkpoint, which waits for
    // every handed-over file and flushes each (measured: the wake per
    // message cost the retrieval a system call and two context switches).
    static constexpr std::size_t kBatch = 16;
    // Descriptors handed over and not yet taken by the worker, at most: a few
    // batches, so that a worker that falls behind holds no descriptor per mail.
    static constexpr std::size_t kMaxHeldFiles = 4 * kBatch;

    explicit BackgroundSync(WriteOut writeOut);

    // Hands over the complete message file `name`, with a descriptor of it
    // when the caller has one: its write-out begins.
    void Start(std::string name, platform::UniqueFd file = {});
    // Returns once every file of `names` and the working folder are on disk
    // (SyncMessageFiles); throws ktException naming the first file of `names`
    // that could not be written out or flushed.
    void Finish(const std::vector<std::string>& names);

private:
    // The worker's job: the write-out of `name`, through the descriptor
    // handed over with it when there is one.
    int WriteOutOne(const std::string& name);

    WriteOut m_WriteOut;
    std::mutex m_HeldLock;
    std::unordered_map<std::string, platform::UniqueFd> m_Held; // by name, at most kMaxHeldFiles
    FileWorkers m_Workers; // last: its destructor waits for the jobs that use the members above
};

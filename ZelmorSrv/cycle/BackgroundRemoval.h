#pragma once
// Deletes message files on worker threads. An unlink of a file whose data
// reached the disk waits for the file system's journal (and, where the file
// system discards freed blocks, for the discards): a few milliseconds each,
// which the delivery of the next message need not wait for. Two run at once,
// so the file system frees their blocks in common journal commits; more
// crowd out the SMTP server's own file writes on the same disk (measured).
//
// The caller hands over the names of message files whose mail is finished
// and journaled (so a crash before the deletion loses nothing and sends
// nothing twice); each goes with its leftover rewrite copy (name + ".old").
// The names go to the workers kBatch at a time: waking a worker for every
// mail cost the delivering thread about 17 us per mail (measured), and the
// workers, which unlink one name after the other anyway, keep up as well. A crash while names wait for their batch
// leaves their files as a crash during the unlink does: the mails are
// journaled as finished, and the loader deletes the files with the journal.
// Wait, or the destructor, returns once every handed-over file is gone.
//
// Threads: Remove and Wait are called from one thread, the owner's; the
// worker touches nothing but the names it is handed.

#include "common/FileWorkers.h"

#include <cerrno>
#include <string>
#include <utility>

// Deletes the message file `name` and its leftover rewrite copy; true when
// neither is left.
bool DeleteMessageFiles(const std::string& name);

class BackgroundRemoval {
public:
    // Unlinks in flight at once.
    static constexpr std::size_t kWorkers = 2;
    // Names handed to a worker with one wake.
    static constexpr std::size_t kBatch = 8;

    // Queues the message file `name` for deletion.
    void Remove(std::string name) { m_Workers.Add(std::move(name)); }
    // Returns once every queued file has been deleted (a file that could not
    // be stays on disk; the loader deletes it with the journal).
    void Wait() { m_Workers.WaitIdle(); }

private:
    FileWorkers m_Workers{kWorkers, [](const std::string& name) { return DeleteMessageFiles(name) ? 0 : errno; },
                          kBatch};
};

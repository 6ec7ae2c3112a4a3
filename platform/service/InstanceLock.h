#pragma once
// One running instance per machine folder: a pidfile held under an exclusive
// open-file-description lock (fcntl F_OFD_SETLK) for the life of the process.
// The lock, not the file, says whether an instance runs: the kernel releases
// it when the process ends, however it ends, so a file left behind never
// blocks a start; a reader (the manager side where systemd does not run)
// trusts the process id in the file only while the file is locked. Readers
// ask with F_OFD_GETLK, which takes no lock, so a reader looking while the
// service starts can never make that start fail.
//
// Threads: one object, built in main before other threads exist.

#include "platform/files/Files.h"

#include <string>
#include <sys/types.h>

namespace platform {

class InstanceLock {
public:
    enum class Outcome { Acquired, HeldByOther, Failed };

    InstanceLock() = default;
    // Empties the file (the process id is no longer valid) and releases the lock.
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Opens or creates `path` (mode 0644), takes the lock without waiting and
    // writes this process's id into it. HeldByOther: Holder() names the
    // process that holds it (0 when its file names none, after waiting up to
    // a quarter of a second for a holder that has just taken the lock to
    // write its id); Failed: Error() says what failed.
    Outcome Acquire(const std::string& path);

    pid_t Holder() const { return holder_; }
    const std::string& Error() const { return error_; }

private:
    UniqueFd fd_;
    pid_t holder_ = 0;
    std::string error_;
};

} // namespace platform

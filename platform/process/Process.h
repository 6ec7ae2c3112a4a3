#pragma once
// Runs an outside program with an argument vector (posix_spawn, never a
// shell) and waits for it to end, within a time-out.
//
// The program inherits the environment and no descriptor but those it is
// given: standard input is /dev/null, standard output and error are captured
// (at most kMaxCapturedOutput bytes are kept, the rest is read and dropped),
// and each entry of `descriptors` is handed over under the number asked for.
// It inherits none of this process's signal state (SpawnAttributes): the
// service blocks its control signals in every thread, and a program that
// kept that mask would never act on SIGTERM.
//
// A program that outlives its time-out gets SIGTERM, and SIGKILL when it has
// not ended kKillGraceMs later; the run then counts as timed out. The same
// happens when the stop descriptor turns readable (the caller's stop, such as
// the service stopping): the run then counts as stopped.
//
// Threads: any; every call is independent and blocks its thread.

#include "platform/Status.h"
#include "platform/files/Files.h"

#include <cstddef>
#include <spawn.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

inline constexpr std::size_t kMaxCapturedOutput = 4096;
inline constexpr int kKillGraceMs = 5000;

struct HandedDescriptor {
    int parentFd; // open in this process; stays open here
    int childFd;  // the number the program sees it under (3 and above)
};

struct RunOptions {
    std::vector<HandedDescriptor> descriptors;
    // 0: wait as long as it takes.
    int timeoutMs = 0;
    // Readable when the run must end early; -1: none.
    int stopFd = -1;
};

// What kept a program from running to its own end.
enum class RunFailure {
    None,
    NotStarted, // it could not be started (the status says why, with the errno)
    TimedOut,   // it outlived its time-out and was ended
    Stopped,    // the caller's stop ended it
};
// A program ended early by the clock or a stop may finish another time.
inline bool IsTemporary(RunFailure failure)
{
    return failure == RunFailure::TimedOut || failure == RunFailure::Stopped;
}

struct RunResult {
    // None when it ran to its own end; the text says what happened otherwise.
    Status<RunFailure> failure;
    // The exit code; -1 when it ended by a signal (or did not start).
    int exitCode = -1;
    int signal = 0;
    // What it wrote to standard output and error, in the order written.
    std::string output;

    bool Started() const { return failure.code != RunFailure::NotStarted; }
    bool Succeeded() const { return failure && exitCode == 0; }
    // "exit code 3", "signal 15", "time-out", "stopped", or why it did not start.
    std::string Describe() const;
};

// posix_spawn attributes for every program this system starts: an empty
// signal mask and the default action for every signal, whatever the starting
// thread blocks or ignores; `flags` (such as POSIX_SPAWN_SETSID) are added.
class SpawnAttributes {
public:
    explicit SpawnAttributes(short flags = 0);
    ~SpawnAttributes();
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    const posix_spawnattr_t* Get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

// A descriptor that stands for process `pid` (invalid when it is gone): it
// turns readable when the process ends, and signals sent through it never
// reach a later process that took over the id.
UniqueFd OpenPidfd(pid_t pid);
// Sends `signal` through a pidfd; false with errno set when that failed.
bool SignalPidfd(int pidfd, int signal);

// Runs `argv` (argv[0] is the program: a path, or a name looked up in PATH).
RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options = {});

} // namespace platform

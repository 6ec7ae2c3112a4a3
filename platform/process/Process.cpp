/*
 * Runs a program from an argument vector with posix_spawn, or with posix_spawnp for a bare name.
 * Its standard output and error go into one pipe, and handed descriptors are moved to the numbers
 * asked for. A pidfd is polled together with the stop descriptor and the pipe, so that one loop
 * both collects output and notices the end, the deadline or a stop. On a time-out or stop the
 * child gets SIGTERM, then SIGKILL once the grace period has passed. In every case it is then
 * reaped with waitpid, which fills in the exit code or signal. SpawnAttributes resets the signal
 * mask and handlers for the child.
 */
#include "platform/process/Process.h"

#include "platform/files/Files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Handed descriptors are copied above the numbers a child is given, so that
// moving one into place never overwrites another.
constexpr int kFirstCopiedFd = 64;

// The result is clamped to 0 once the deadline has passed, so poll returns at once instead of
// waiting again.
int RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Once the cap is reached there is no room left, and further bytes are read but dropped. Reading
// on keeps the child from blocking on a full pipe. For example, with 4000 bytes kept, a 1024-byte
// chunk adds only 96.
void AppendCapped(std::string& output, const char* data, ssize_t size)
{
    const std::size_t room = kMaxCapturedOutput - std::min(output.size(), kMaxCapturedOutput);
    output.append(data, std::min(static_cast<std::size_t>(size), room));
}

enum class WaitOutcome { Ended, TimedOut, Stopped };

// Waits up to `timeoutMs` (-1: no limit) for the process behind `pidfd` to
// end, reading its output from `out` meanwhile, until `stopFd` (-1: none)
// turns readable.
WaitOutcome WaitForEnd(int pidfd, UniqueFd& out, int timeoutMs, int stopFd, std::string& output)
{
    const bool limited = timeoutMs >= 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
    char buffer[1024];
    while (true) {
        // A descriptor of -1 is left out by poll(2).
        pollfd fds[3] = {{pidfd, POLLIN, 0}, {stopFd, POLLIN, 0}, {out.Get(), POLLIN, 0}};
        // A poll error other than EINTR is reported as TimedOut, so the caller goes on to end the
        // program.
        const int ready = ::poll(fds, 3, limited ? RemainingMs(deadline) : -1);
        if (ready < 0 && errno != EINTR)
            return WaitOutcome::TimedOut;
        // POLLHUP is checked as well: once every writer has closed, read returns 0 and the pipe is
        // given up (Reset), so it is not read again.
        if ((fds[2].revents & (POLLIN | POLLHUP)) != 0) {
            const ssize_t n = ::read(out.Get(), buffer, sizeof buffer);
            if (n > 0)
                AppendCapped(output, buffer, n);
            else if (n == 0 || errno != EINTR)
                out.Reset();
        }
        // The pipe is read before the end is checked, so a chunk arriving in the same round is
        // kept. When the end and a stop arrive together, Ended wins.
        if ((fds[0].revents & POLLIN) != 0) {
            // Ended. What it wrote is in the pipe already; a process it left
            // behind may hold the pipe open, so read only what is there.
            if (out.Valid()) {
                ::fcntl(out.Get(), F_SETFL, O_NONBLOCK);
                ssize_t n = 0;
                while ((n = ::read(out.Get(), buffer, sizeof buffer)) > 0)
                    AppendCapped(output, buffer, n);
            }
            return WaitOutcome::Ended;
        }
        if ((fds[1].revents & POLLIN) != 0)
            return WaitOutcome::Stopped;
        // This is checked after every round, so a steady flow of output cannot stretch the wait
        // past the deadline.
        if (limited && RemainingMs(deadline) == 0)
            return WaitOutcome::TimedOut;
    }
}

// A run that could not start: `what` failed with errno `error`.
Status<RunFailure> NotStarted(const std::string& what, int error)
{
    return {RunFailure::NotStarted, what + ": " + ErrnoText(error), error};
}

} // namespace

// The mask is emptied and every signal is set back to its default. Both apply only because their
// flags are added to the caller's `flags`.
SpawnAttributes::SpawnAttributes(short flags)
{
    posix_spawnattr_init(&attributes_);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes_, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes_, &signals);
    posix_spawnattr_setflags(&attributes_, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
}

SpawnAttributes::~SpawnAttributes()
{
    posix_spawnattr_destroy(&attributes_);
}

// pidfd_open is called through syscall(2); -1 on failure gives an invalid UniqueFd.
UniqueFd OpenPidfd(pid_t pid)
{
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

bool SignalPidfd(int pidfd, int signal)
{
    return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
}

std::string RunResult::Describe() const
{
    // A failure's text comes first. Otherwise a signal is described before the exit code, which is
    // -1 in that case.
    if (!failure)
        return failure.text;
    if (signal != 0)
        return "signal " + std::to_string(signal);
    return "exit code " + std::to_string(exitCode);
}

RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options)
{
    RunResult result;
    if (argv.empty()) {
        result.failure = {RunFailure::NotStarted, "no program given", EINVAL};
        return result;
    }
    // posix_spawn takes non-const char pointers, so the arguments are copied. `pointers` points
    // into that copy and ends with the null that argv needs.
    std::vector<std::string> arguments = argv;
    std::vector<char*> pointers;
    pointers.reserve(arguments.size() + 1);
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    int pipeFds[2];
    // Both ends are close-on-exec, so the read end never reaches the child. The write end reaches
    // it only through the dup2 actions, which clear that flag on the target numbers.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        const int error = errno;
        result.failure = NotStarted("pipe", error);
        return result;
    }
    UniqueFd out(pipeFds[0]);
    UniqueFd in(pipeFds[1]);
    std::vector<UniqueFd> copies;
    for (const HandedDescriptor& handed : options.descriptors) {
        // Copies start at 64 so that moving one into place cannot overwrite a source that has not
        // been moved yet. For a swap of 3→4 and 4→3, a direct dup2 of 3 onto 4 would destroy 4
        // before it moved to 3.
        copies.emplace_back(::fcntl(handed.parentFd, F_DUPFD_CLOEXEC, kFirstCopiedFd));
        if (!copies.back().Valid()) {
            const int error = errno;
            result.failure = NotStarted("descriptor " + std::to_string(handed.parentFd), error);
            return result;
        }
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, in.Get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, in.Get(), STDERR_FILENO);
    // This is one above the highest number the child is given. It is 3 when nothing is handed, and
    // 8 when the handed numbers are 3 and 7.
    int firstUnhanded = STDERR_FILENO + 1;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        posix_spawn_file_actions_adddup2(&actions, copies[i].Get(), options.descriptors[i].childFd);
        firstUnhanded = std::max(firstUnhanded, options.descriptors[i].childFd + 1);
    }
    // Nothing else of this process reaches the program (a descriptor opened
    // without close-on-exec, here or in a library, would stay open in it).
    posix_spawn_file_actions_addclosefrom_np(&actions, firstUnhanded);
    pid_t child = 0;
    // A name containing a slash is run as a path; any other name is looked up in PATH.
    const bool byPath = argv[0].find('/') != std::string::npos;
    const SpawnAttributes attributes;
    const int spawned = byPath
                            ? posix_spawn(&child, pointers[0], &actions, attributes.Get(), pointers.data(), environ)
                            : posix_spawnp(&child, pointers[0], &actions, attributes.Get(), pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end after spawning. Otherwise the pipe would never report end
    // of file, because this process would still be a writer. The copies go too, since the child
    // holds its own.
    in.Reset();
    copies.clear();
    // posix_spawn returns its error number instead of setting errno.
    if (spawned != 0) {
        result.failure = NotStarted(argv[0], spawned);
        return result;
    }

    // When no pidfd can be opened, the run goes straight to waitpid, without reading the pipe or
    // keeping a time-out.
    const UniqueFd pidfd = OpenPidfd(child);
    if (pidfd.Valid()) {
        const WaitOutcome outcome =
            WaitForEnd(pidfd.Get(), out, options.timeoutMs > 0 ? options.timeoutMs : -1, options.stopFd, result.output);
        if (outcome != WaitOutcome::Ended) {
            result.failure = outcome == WaitOutcome::TimedOut ? Status<RunFailure>{RunFailure::TimedOut, "time-out"}
                                                              : Status<RunFailure>{RunFailure::Stopped, "stopped"};
            ::kill(child, SIGTERM);
            // The grace wait has no stop descriptor and keeps collecting output.
            if (WaitForEnd(pidfd.Get(), out, kKillGraceMs, -1, result.output) != WaitOutcome::Ended)
                ::kill(child, SIGKILL);
        }
    }
    int status = 0;
    // EINTR is retried. Any other waitpid error returns without an exit code, so exitCode stays
    // -1.
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return result;
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

} // namespace platform

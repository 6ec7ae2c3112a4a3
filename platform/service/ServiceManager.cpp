/*
 * Carries out the manager calls in two forms, chosen on each call by SystemdRuns. Where systemd
 * runs, every action is a systemctl command whose exit code decides the outcome. Otherwise the
 * service is the program started with "-service" in its own session. It is found through the
 * pidfile in the run folder, whose id counts only while a lock is held on the file.
 * LockedPidfileHolder is the shared test that start, stop, presence and control all ask first. The
 * pidfile start and stop keep a pidfd so they wait on that one process.
 */
#include "platform/service/ServiceManager.h"

#include "platform/files/Files.h"
#include "platform/paths/Paths.h"
#include "platform/process/Process.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <string_view>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

// The pidfile holds a process id and a line end.
constexpr std::size_t kMaxPidfileBytes = 64;

std::string PidfilePath()
{
    return RunDir() + "/" + kServicePidfile;
}

std::string FromEnvironment(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset, so the fallback is used.
    return value && *value ? value : fallback;
}

// Runs systemctl with `arguments`; a failure, saying what failed, unless it exited 0.
ServiceStatus Systemctl(const std::vector<std::string>& arguments, std::string* output = nullptr)
{
    // The environment variable replaces only the program; the failure text always names
    // "systemctl".
    std::vector<std::string> argv = {FromEnvironment("ZELMOR_SYSTEMCTL", "systemctl")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const RunResult run = RunProgram(argv);
    if (output)
        *output = run.output;
    if (run.Succeeded())
        return {};
    std::string command = "systemctl";
    for (const std::string& argument : arguments)
        command += " " + argument;
    std::string said = run.output;
    // Trailing line ends are cut so the failure reads on one line: "systemctl stop zelmor.service:
    // " and Describe(), then what the program printed, in parentheses when it printed anything.
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r'))
        said.pop_back();
    return {ServiceFailure::Systemctl, command + ": " + run.Describe() + (said.empty() ? "" : " (" + said + ")"),
            run.failure.error};
}

// The environment of a service started in the pidfile form: ours, without a
// notification socket that is not the service's.
std::vector<std::string> ServiceEnvironment(const ServiceUnitFolders& folders)
{
    std::vector<std::string> environment;
    // Drops the inherited notification socket and both folder variables, so the values set just
    // below are the only ones the child sees.
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text = *entry;
        if (!text.starts_with("NOTIFY_SOCKET=") && !text.starts_with("ZELMOR_HOME=") &&
            !text.starts_with("ZELMOR_MACHINE_DIR="))
            environment.emplace_back(text);
    }
    environment.push_back("ZELMOR_HOME=" + folders.programFolder);
    // An empty machine folder leaves ZELMOR_MACHINE_DIR unset in the child, even when this process
    // had one.
    if (!folders.machineFolder.empty())
        environment.push_back("ZELMOR_MACHINE_DIR=" + folders.machineFolder);
    return environment;
}

// The pointers point into the strings' own buffers, so `texts` must outlive them unchanged; the
// trailing null ends the array as posix_spawn expects.
std::vector<char*> Pointers(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Waits up to `timeoutMs` until `pid` holds the pidfile, watching the run
// folder for its write; a failure when the program ended or the time ran out.
ServiceStatus WaitForPidfileHolder(pid_t pid, int pidfd, int timeoutMs)
{
    // If inotify cannot be set up, the loop still works by looking every 100 ms.
    const UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (watch.Valid())
        ::inotify_add_watch(watch.Get(), RunDir().c_str(), IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_MOVED_TO);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        // Looking before each wait catches a pidfile that was taken before the watch existed.
        if (LockedPidfileHolder(PidfilePath()) == pid)
            return {};
        // Recomputed on each pass: with 30000 ms and 29950 ms gone, the next poll waits at most 50
        // ms.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        // Whole seconds by integer division: 30000 ms reads "30 s", 1500 ms reads "1 s".
        if (left <= 0)
            return {ServiceFailure::NoPidfile, "the service did not take its pidfile " + PidfilePath() + " within " +
                                                   std::to_string(timeoutMs / 1000) + " s"};
        // The pidfd turns readable when the child ends; the watch turns readable when anything in
        // the run folder is written or created.
        pollfd fds[2] = {{pidfd, POLLIN, 0}, {watch.Get(), POLLIN, 0}};
        // Without a watch the pidfile is looked at every 100 ms.
        if (::poll(fds, watch.Valid() ? 2 : 1, static_cast<int>(watch.Valid() ? left : std::min<long>(left, 100))) <
                0 &&
            errno != EINTR) {
            const int error = errno;
            return {ServiceFailure::NoPidfile, "waiting for the service's pidfile failed: " + ErrnoText(error), error};
        }
        // A child that ended has released any lock, so its end is final and reported with its
        // status.
        if ((fds[0].revents & POLLIN) != 0) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            return {ServiceFailure::EndedAtOnce,
                    "the service ended at once (" +
                        (WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status))
                                           : "signal " + std::to_string(WTERMSIG(status))) +
                        "); see its log file and syslog"};
        }
        // Only the wakeup matters; the events are drained unread and the lock is asked again on
        // the next pass.
        char events[4096];
        while (watch.Valid() && ::read(watch.Get(), events, sizeof events) > 0) {
        }
    }
}

Result<StartOutcome, ServiceFailure> StartWithPidfile(const ServiceUnitFolders& folders, int timeoutMs)
{
    // A process already holding the lock means nothing is spawned.
    if (LockedPidfileHolder(PidfilePath()))
        return StartOutcome::AlreadyRunning;
    EnsureDir(RunDir());
    std::vector<std::string> argv = {folders.program, "-service"};
    std::vector<std::string> environment = ServiceEnvironment(folders);
    std::vector<char*> argvPointers = Pointers(argv);
    std::vector<char*> environmentPointers = Pointers(environment);
    // A new session detaches the service from the caller's session and terminal.
    const SpawnAttributes attributes(POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input, output and error go to /dev/null, with input opened read-only.
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    // Every other descriptor inherited from this process is closed in the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t child = 0;
    // posix_spawn returns its error number instead of setting errno, hence ErrnoText(spawned).
    const int spawned = posix_spawn(&child, argvPointers[0], &actions, attributes.Get(), argvPointers.data(),
                                    environmentPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return ServiceStatus{ServiceFailure::NotStarted, folders.program + ": " + ErrnoText(spawned), spawned};
    // The child is not reaped yet, so its id still names it when the pidfd is opened.
    const UniqueFd pidfd = OpenPidfd(child);
    if (!pidfd.Valid()) {
        const int error = errno;
        return ServiceStatus{ServiceFailure::NotStarted, folders.program + " cannot be watched: " + ErrnoText(error),
                             error};
    }
    // A timeout gives NoPidfile, which IsTemporary counts as temporary; the started program is not
    // stopped here.
    if (ServiceStatus waited = WaitForPidfileHolder(child, pidfd.Get(), timeoutMs); !waited)
        return waited;
    return StartOutcome::Started;
}

Result<StopOutcome, ServiceFailure> StopWithPidfile(int timeoutMs)
{
    const std::optional<pid_t> holder = LockedPidfileHolder(PidfilePath());
    if (!holder)
        return StopOutcome::NotRunning;
    // Signalling through a pidfd cannot reach a later process that reuses the id.
    const UniqueFd pidfd = OpenPidfd(*holder);
    // The id is trusted only while the lock names it: checked again after the pidfd was taken.
    if (!pidfd.Valid() || LockedPidfileHolder(PidfilePath()) != holder)
        return StopOutcome::NotRunning;
    if (!SignalPidfd(pidfd.Get(), SIGTERM)) {
        const int error = errno;
        return ServiceStatus{ServiceFailure::NotSignalled,
                             "process " + std::to_string(*holder) + " could not be signalled: " + ErrnoText(error),
                             error};
    }
    // The pidfd becomes readable when the process ends; a result of 0 means the time ran out.
    pollfd ended{pidfd.Get(), POLLIN, 0};
    int ready = 0;
    while ((ready = ::poll(&ended, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    if (ready <= 0)
        return ServiceStatus{ServiceFailure::StillRunning, "process " + std::to_string(*holder) +
                                                               " did not end within " +
                                                               std::to_string(timeoutMs / 1000) + " s"};
    // Reaped here when this process started it.
    ::waitpid(*holder, nullptr, WNOHANG);
    return StopOutcome::Stopped;
}

int SignalForControl(int code)
{
    // Any other code maps to 0, which SendServiceControl treats as unknown: 130 returns false at
    // once.
    return code == kControlRunNow ? SIGUSR1 : code == kControlReplayLog ? SIGUSR2 : 0;
}

} // namespace

bool SystemdRuns()
{
    struct stat info {};
    const std::string marker = FromEnvironment("ZELMOR_SYSTEMD_DIR", "/run/systemd/system");
    // Only a directory at the marker path counts; a plain file of that name does not.
    return ::stat(marker.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string ServiceUnitFilePath()
{
    return FromEnvironment("ZELMOR_SYSTEMD_UNIT_DIR", "/etc/systemd/system") + "/" + kServiceUnit;
}

ServiceStatus OpenServiceManager()
{
    // daemon-reload checks that systemctl runs and is allowed to act; without systemd there is
    // nothing to check.
    return SystemdRuns() ? Systemctl({"daemon-reload"}) : ServiceStatus{};
}

Result<CreateOutcome, ServiceFailure> CreateService(const ServiceUnitFolders& folders)
{
    if (!SystemdRuns())
        return CreateOutcome::NoSystemd;
    // Exit 0 from `systemctl cat` means systemd knows the unit from any folder; it is then kept as
    // it is.
    if (Systemctl({"cat", kServiceUnit}))
        return CreateOutcome::Exists;
    // Nothing comes back when a folder name cannot be written into a unit file.
    const std::optional<std::string> unit = ServiceUnitText(folders, kServiceDescription);
    if (!unit)
        return ServiceStatus{ServiceFailure::UnitFolders,
                             "a folder name holds a character that a unit file cannot hold: " + folders.program + ", " +
                                 folders.programFolder + ", " + folders.machineFolder};
    const ReplaceResult written = ReplaceFileAtomically(ServiceUnitFilePath(), *unit, 0644);
    if (!written)
        return ServiceStatus{ServiceFailure::UnitFile, ServiceUnitFilePath() + ": " + written.text, written.error};
    // Reloading makes systemd read the new file before a later start.
    if (ServiceStatus reloaded = Systemctl({"daemon-reload"}); !reloaded)
        return reloaded;
    return CreateOutcome::Created;
}

ServiceStatus ServiceExists()
{
    return SystemdRuns() ? Systemctl({"cat", kServiceUnit}) : ServiceStatus{};
}

Result<StartOutcome, ServiceFailure> StartService(const ServiceUnitFolders& folders, int timeoutMs)
{
    if (!SystemdRuns())
        return StartWithPidfile(folders, timeoutMs);
    // An active unit is left alone rather than enabled again.
    if (Systemctl({"is-active", "--quiet", kServiceUnit}))
        return StartOutcome::AlreadyRunning;
    // `enable --now` enables the unit for boot and starts it in one command.
    if (ServiceStatus enabled = Systemctl({"enable", "--now", kServiceUnit}); !enabled)
        return enabled;
    return StartOutcome::Started;
}

Result<StopOutcome, ServiceFailure> StopService(int timeoutMs)
{
    if (!SystemdRuns())
        return StopWithPidfile(timeoutMs);
    // An inactive unit is not asked to stop.
    if (!Systemctl({"is-active", "--quiet", kServiceUnit}))
        return StopOutcome::NotRunning;
    // The stop's status is kept and reported only if the unit stays active.
    ServiceStatus stopped = Systemctl({"stop", kServiceUnit});
    // Success is judged by the state after the stop, not by its exit code: a stop that reported an
    // error while the unit went inactive still gives Stopped.
    if (!Systemctl({"is-active", "--quiet", kServiceUnit}))
        return StopOutcome::Stopped;
    // Still active: what systemctl said about the stop, or that it is still active.
    stopped.code = ServiceFailure::StillRunning;
    // A stop that exited 0 yet left the unit active carries no text, so one is supplied.
    if (stopped.text.empty())
        stopped.text = std::string(kServiceUnit) + " is still active";
    return stopped;
}

Result<DeleteOutcome, ServiceFailure> DeleteService()
{
    if (!SystemdRuns())
        return DeleteOutcome{};
    std::string fragment;
    // FragmentPath is the file systemd loaded the unit from; it is empty when there is none.
    if (ServiceStatus shown = Systemctl({"show", "--property=FragmentPath", "--value", kServiceUnit}, &fragment);
        !shown)
        return shown;
    while (!fragment.empty() && (fragment.back() == '\n' || fragment.back() == '\r'))
        fragment.pop_back();
    // The unit is disabled before its file is removed or kept.
    if (ServiceStatus disabled = Systemctl({"disable", kServiceUnit}); !disabled)
        return disabled;
    // Only the unit that CreateService wrote is deleted: one that came with
    // the install (`cmake --install`, a package) belongs to that and stays,
    // disabled.
    DeleteOutcome outcome;
    std::error_code ec;
    // Compares the files, not the strings, so another path to the same file still matches; on an
    // error `ec` takes it and the file is kept.
    if (!fragment.empty() && std::filesystem::equivalent(fragment, ServiceUnitFilePath(), ec)) {
        // A file that is already gone counts as removed.
        if (::unlink(fragment.c_str()) != 0 && errno != ENOENT) {
            const int error = errno;
            return ServiceStatus{ServiceFailure::UnitFile, fragment + ": " + ErrnoText(error), error};
        }
    } else if (!fragment.empty()) {
        outcome.keptUnit = fragment;
    }
    // The reload makes systemd forget a removed unit and see the disabled state.
    if (ServiceStatus reloaded = Systemctl({"daemon-reload"}); !reloaded)
        return reloaded;
    return outcome;
}

std::optional<pid_t> LockedPidfileHolder(const std::string& path)
{
    // A missing or unreadable pidfile means no holder.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid())
        return std::nullopt;
    // Asked, not taken: a lock taken here, however briefly, could make a
    // service that starts at this moment believe another one runs.
    struct flock reading = {};
    reading.l_type = F_RDLCK;
    reading.l_whence = SEEK_SET;
    // A read lock conflicts only with a write lock, so F_UNLCK in the answer means no process
    // holds the file.
    if (::fcntl(fd.Get(), F_OFD_GETLK, &reading) != 0 || reading.l_type == F_UNLCK)
        return std::nullopt;
    std::string text;
    // At most kMaxPidfileBytes are read.
    if (!ReadWholeFile(path, text, kMaxPidfileBytes))
        return std::nullopt;
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    // Leading digits are parsed: "1234\n" gives 1234, while "abc" or "0" give nothing.
    if (error != std::errc() || pid <= 0 || end == text.data())
        return std::nullopt;
    return pid;
}

bool LocalServicePresent()
{
    // A running holder of the pidfile is enough, and no systemctl is needed.
    if (LockedPidfileHolder(PidfilePath()))
        return true;
    return SystemdRuns() && Systemctl({"cat", kServiceUnit});
}

bool SendServiceControl(int code)
{
    const int signal = SignalForControl(code);
    if (signal == 0)
        return false;
    // The pidfile holder is signalled directly, even where systemd runs.
    if (const std::optional<pid_t> pid = LockedPidfileHolder(PidfilePath()))
        return ::kill(*pid, signal) == 0;
    if (!SystemdRuns())
        return false;
    // `--kill-whom=main` sends the signal to the unit's main process alone, and the signal is
    // passed by its number.
    return static_cast<bool>(
        Systemctl({"kill", "--kill-whom=main", "--signal=" + std::to_string(signal), kServiceUnit}));
}

} // namespace platform

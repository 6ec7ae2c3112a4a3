#include "platform/service/ServiceManager.h"

#include "platform/files/Files.h"
#include "platform/paths/Paths.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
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

bool SystemdRuns()
{
    struct stat info {};
    return ::stat("/run/systemd/system", &info) == 0 && S_ISDIR(info.st_mode);
}

// Runs systemctl with `arguments`, its output thrown away; its exit code, or
// -1 when it could not run.
int RunSystemctl(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "systemctl");
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, "systemctl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int SignalForControl(int code)
{
    return code == kControlRunNow ? SIGUSR1 : code == kControlReplayLog ? SIGUSR2 : 0;
}

} // namespace

std::optional<pid_t> LockedPidfileHolder(const std::string& path)
{
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid())
        return std::nullopt;
    // The lock is free: nobody runs there (the lock taken here ends with fd).
    if (::flock(fd.Get(), LOCK_SH | LOCK_NB) == 0 || errno != EWOULDBLOCK)
        return std::nullopt;
    std::string text;
    if (!ReadWholeFile(path, text, kMaxPidfileBytes))
        return std::nullopt;
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (error != std::errc() || pid <= 0 || end == text.data())
        return std::nullopt;
    return pid;
}

bool LocalServicePresent()
{
    if (LockedPidfileHolder(PidfilePath()))
        return true;
    return SystemdRuns() && RunSystemctl({"cat", kServiceUnit}) == 0;
}

bool SendServiceControl(int code)
{
    const int signal = SignalForControl(code);
    if (signal == 0)
        return false;
    if (const std::optional<pid_t> pid = LockedPidfileHolder(PidfilePath()))
        return ::kill(*pid, signal) == 0;
    if (!SystemdRuns())
        return false;
    return RunSystemctl({"kill", "--kill-whom=main", "--signal=" + std::to_string(signal), kServiceUnit}) == 0;
}

} // namespace platform

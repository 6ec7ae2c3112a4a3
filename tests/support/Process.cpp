/*
 * Runs helper programs as children without a shell. Spawn starts one with stdin from /dev/null and
 * both stdout and stderr in a file, RunProgram waits for it, and ChildProcess keeps one running
 * until Stop or its destructor ends it. ChildProcess::Running is where a background child is
 * reaped by polling: it records the exit code and clears pid_, and WaitForExit and Stop poll it.
 * The port helpers find and probe loopback TCP ports.
 */
#include "tests/support/Process.h"

#include "platform/files/Files.h"
#include "tests/support/TestFiles.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

pid_t Spawn(const std::vector<std::string>& args, const std::string& outputFile, int openFlags)
{
    std::vector<char*> argv;
    // The pointers stay valid while `args` lives, and `args` outlasts the spawn.
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | openFlags, 0600);
    // stderr is a copy of stdout, so both go to the same file in the order they are written.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number instead of setting errno.
    if (rc != 0)
        throw std::runtime_error("cannot run " + args[0] + ": " + std::strerror(rc));
    return pid;
}

int WaitFor(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            throw std::runtime_error(std::string("cannot wait for a child: ") + std::strerror(errno));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

sockaddr_in Loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

std::string TailOf(const std::string& text, std::size_t limit)
{
    // For example, 5000 bytes with a limit of 4000 give "..." followed by the last 4000 bytes.
    return text.size() <= limit ? text : "..." + text.substr(text.size() - limit);
}

RunResult RunProgram(const std::vector<std::string>& args, const std::string& outputFile)
{
    RunResult result;
    // O_TRUNC means `output` holds only this run.
    result.exitCode = WaitFor(Spawn(args, outputFile, O_TRUNC));
    result.output = ReadTextFile(outputFile);
    return result;
}

void RunChecked(const std::vector<std::string>& args, const std::string& outputFile)
{
    RunResult result = RunProgram(args, outputFile);
    if (result.exitCode != 0) {
        std::string command;
        for (const std::string& arg : args)
            command += (command.empty() ? "" : " ") + arg;
        throw std::runtime_error(command + " failed (exit " + std::to_string(result.exitCode) + "): " + result.output);
    }
}

void ChildProcess::Start(const std::vector<std::string>& args, const std::string& logFile)
{
    // Stops a child still running from an earlier Start so that it is not left behind; output is
    // appended, so one log keeps every run.
    Stop();
    pid_ = Spawn(args, logFile, O_APPEND);
}

bool ChildProcess::Running()
{
    if (pid_ <= 0)
        return false;
    int status = 0;
    // WNOHANG makes this a check that never blocks; a return of 0 means the child still runs.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
        return false;
    }
    return true;
}

std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (Running()) {
        if (std::chrono::steady_clock::now() > deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A program that was never started returns the exit code kept so far (-1 at first), not
    // nothing.
    return exitCode_;
}

void ChildProcess::Stop(std::chrono::milliseconds stopLimit)
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + stopLimit;
    while (Running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            // Reaped without throwing: Stop runs from the destructor.
            while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Ends with pid_ at -1, so Signal and a second Stop do nothing afterwards.
    pid_ = -1;
}

std::vector<std::uint16_t> PickFreeLoopbackPorts(std::size_t count)
{
    // All sockets stay bound until every port is picked, so the ports differ.
    std::vector<platform::UniqueFd> sockets;
    std::vector<std::uint16_t> ports;
    for (std::size_t i = 0; i < count; ++i) {
        sockets.emplace_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address = Loopback(0);
        socklen_t length = sizeof address;
        if (!sockets.back().Valid() ||
            bind(sockets.back().Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(sockets.back().Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error(std::string("cannot pick a free port: ") + std::strerror(errno));
        ports.push_back(ntohs(address.sin_port));
    }
    // The sockets close on return, so another process may take a port before the caller uses it.
    return ports;
}

bool LoopbackAccepts(std::uint16_t port)
{
    platform::UniqueFd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = Loopback(port);
    // A refused connect gives false.
    return s.Valid() && connect(s.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

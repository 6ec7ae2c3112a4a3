#pragma once
// Starting the real servers of the peer tests: programs run with an argument
// vector (never a shell), their output going to a file, on loopback ports
// picked free by the kernel.

#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

struct RunResult {
    int exitCode = -1; // -1: killed by a signal
    std::string output;
};

// Runs the program to its end; stdout and stderr go to `outputFile` (a file
// rather than a pipe: a program that daemonizes may keep the descriptor open
// long after the command itself returned), which is read back into `output`.
// Throws std::runtime_error when it cannot be started.
RunResult RunProgram(const std::vector<std::string>& args, const std::string& outputFile);

// Like RunProgram, but throws with the command and its output unless it exits 0.
void RunChecked(const std::vector<std::string>& args, const std::string& outputFile);

// A program running in the foreground as our child, stopped (SIGTERM, then
// SIGKILL after `stopLimit`) and reaped when the object goes.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { Stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the program, appending its output to `logFile`. Throws when it cannot start.
    void Start(const std::vector<std::string>& args, const std::string& logFile);
    // True when it was started and has not exited yet (reaps it when it has).
    bool Running();
    void Stop(std::chrono::milliseconds stopLimit = std::chrono::seconds(5));
    pid_t Pid() const { return pid_; }
    // Sends `signal` to the program; false, and nothing sent, once it has
    // ended and been reaped (its pid is then -1, and kill(-1) would reach
    // every process of the user).
    bool Signal(int signal) const { return pid_ > 0 && kill(pid_, signal) == 0; }
    // Waits up to `limit` for the program to end by itself; its exit code
    // (-1 when a signal ended it), or nothing when it still runs.
    std::optional<int> WaitForExit(std::chrono::milliseconds limit);

private:
    pid_t pid_ = -1;
    int exitCode_ = -1;
};

// `count` different loopback ports that were free a moment ago.
std::vector<std::uint16_t> PickFreeLoopbackPorts(std::size_t count);

// True when something accepts connections on 127.0.0.1:port.
bool LoopbackAccepts(std::uint16_t port);

// Waits until every port accepts, or `limit` has passed; `alive` is asked
// between polls and ends the wait early when it says the server has died.
template <class Alive>
bool WaitForLoopbackPorts(const std::vector<std::uint16_t>& ports, std::chrono::milliseconds limit, Alive alive);

// The last `limit` bytes of a text, for error messages.
std::string TailOf(const std::string& text, std::size_t limit = 4000);

#include <thread>

template <class Alive>
bool WaitForLoopbackPorts(const std::vector<std::uint16_t>& ports, std::chrono::milliseconds limit, Alive alive)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (std::uint16_t port : ports) {
        while (!LoopbackAccepts(port)) {
            if (!alive() || std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return true;
}

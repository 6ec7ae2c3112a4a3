#include "platform/crash/CrashReporter.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kMaxFrames = 64;
constexpr std::size_t kAltStackBytes = 64 * 1024;

char g_ReportPath[1024];
alignas(16) char g_AltStack[kAltStackBytes];

void WriteText(int fd, const char* text)
{
    [[maybe_unused]] ssize_t ignored = ::write(fd, text, std::strlen(text));
}

void WriteNumber(int fd, int number)
{
    char digits[16];
    int at = sizeof digits;
    digits[--at] = '\0';
    unsigned value = number < 0 ? 0u : static_cast<unsigned>(number);
    do {
        digits[--at] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && at > 0);
    WriteText(fd, digits + at);
}

void WriteReport(int fd, int signalNumber)
{
    WriteText(fd, "Fatal signal ");
    WriteNumber(fd, signalNumber);
    WriteText(fd, " in process ");
    WriteNumber(fd, static_cast<int>(::getpid()));
    WriteText(fd, "\n");
    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    ::backtrace_symbols_fd(frames, count, fd);
    WriteText(fd, "\n");
}

void OnFatalSignal(int signalNumber)
{
    const int fd = ::open(g_ReportPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        WriteReport(fd, signalNumber);
        ::close(fd);
    }
    // Standard error too: under systemd it is the journal, which keeps the
    // report when the file cannot be written.
    WriteReport(STDERR_FILENO, signalNumber);
    // SA_RESETHAND gave the default action back: let the signal end us.
    ::raise(signalNumber);
}

} // namespace

void InstallCrashReporter(const std::string& reportPath)
{
    const std::size_t length = std::min(reportPath.size(), sizeof g_ReportPath - 1);
    std::memcpy(g_ReportPath, reportPath.data(), length);
    g_ReportPath[length] = '\0';

    // backtrace() loads libgcc on first use, which is not safe inside a handler.
    void* warmUp[1];
    ::backtrace(warmUp, 1);

    stack_t stack{};
    stack.ss_sp = g_AltStack;
    stack.ss_size = sizeof g_AltStack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_handler = OnFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    for (int signalNumber : kFatalSignals)
        ::sigaction(signalNumber, &action, nullptr);
}

} // namespace platform

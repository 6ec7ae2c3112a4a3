#pragma once
// The crash reporter: when the process dies of a fatal signal (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT), a backtrace is appended to a report
// file and written to standard error, then the signal ends the process as it
// would have without us.
//
// The handler only uses async-signal-safe calls (open, write, close and
// glibc's backtrace, loaded ahead at install), and runs on an alternate stack
// so a stack overflow is reported too.

#include <string>

namespace platform {

// Installs the handlers; `reportPath` is copied (at most 1023 bytes are kept).
void InstallCrashReporter(const std::string& reportPath);

} // namespace platform

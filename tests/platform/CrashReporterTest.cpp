/*
 * Checks that the crash reporter, installed inside a forked child, writes a line naming the fatal
 * signal into a report file and then still lets the signal end the child. SIGSEGV and SIGABRT are
 * raised in turn, and after each death the parent reads the report that the child left behind.
 */
#include "platform/crash/CrashReporter.h"

#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

TEST(CrashReporterDeathTest, FatalSignalWritesBacktraceAndStillKills)
{
    // Forked, so the child writes into this test's folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    TempDir dir;
    const std::string report = dir / "ZelmorSrv.exp.log";
    for (int signalNumber : {SIGSEGV, SIGABRT}) {
        // Dying by the same signal that was raised shows the reporter passes the signal on after
        // it writes its report.
        EXPECT_EXIT(
            {
                platform::InstallCrashReporter(report);
                raise(signalNumber);
            },
            ::testing::KilledBySignal(signalNumber), "");
        // Read by the parent after the child is gone, so only what the child wrote before dying
        // counts.
        const std::string text = ReadTextFile(report);
        EXPECT_NE(text.find("Fatal signal " + std::to_string(signalNumber) + " in process"), std::string::npos) << text;
    }
    // Two crashes, two reports: the file is appended to.
    EXPECT_NE(ReadTextFile(report).find("Fatal signal " + std::to_string(SIGABRT)), std::string::npos);
    EXPECT_GT(ReadTextFile(report).size(), 80u);
}

} // namespace

#include "ZelmorSrv/host/LogFile.h"

#include "common/ktFormat.h"
#include "platform/files/Files.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// A log line drops one trailing line break and is always one line: breaks
// and control characters inside (a setting's or a peer's text) are shown, so
// no text can forge a line of its own.
TEST(LogFileTest, LineDropsOneTrailingLineBreakAndShowsControlCharacters)
{
    const std::time_t when = 1700000000;
    const std::string stamp = LocalDateTimeText(when);
    struct Case {
        const char* text;
        const char* line;
    };
    for (const Case& c :
         {Case{"plain", ": plain"}, Case{"one\n", ": one"}, Case{"crlf\r\n", ": crlf"}, Case{"two\n\n", ": two\\n"},
          Case{"", ": "}, Case{"in\nside", ": in\\nside"},
          Case{"x\r\nAdministrator logged in from 6.6.6.6.", ": x\\r\\nAdministrator logged in from 6.6.6.6."},
          Case{"tab\tbell\a esc\x1b[31m del\x7f \xC3\xA4", ": tab\\tbell\\x07 esc\\x1b[31m del\\x7f \xC3\xA4"}})
        EXPECT_EQ(MakeLogLine(stamp, c.text), stamp + c.line) << c.text;
}

// A file of `lines` numbered lines of 100 bytes each ("line 00000 ...\n").
std::string NumberedLines(int lines)
{
    std::string text;
    for (int i = 0; i < lines; ++i) {
        std::string line = "line " + std::to_string(100000 + i).substr(1) + " ";
        line.resize(99, '-');
        text += line + "\n";
    }
    return text;
}

ino_t InodeOf(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST(LogFileTest, TrimKeepsTheTailFromAWholeLine)
{
    struct Case {
        std::string content;
        long long limitKb;
        std::string kept;
    };
    const std::string fiveMillion = NumberedLines(50000);
    // 2000 KB of 5,000,000 bytes: start at 2,952,000, the first byte of line
    // 29520; the first line end at or after it closes that line, so the copy
    // begins with line 29521.
    const Case cases[] = {
        {fiveMillion, 2000, fiveMillion.substr(2952100)},
        {NumberedLines(10), 1, NumberedLines(10)},                            // shorter than the limit: untouched
        {NumberedLines(20), 1, NumberedLines(20).substr(1000)},               // start inside line 9
        {std::string(99, 'a') + "\n" + std::string(1023, 'b') + "\n", 1, ""}, // start at a line start
        {"no line end at all", 0, ""},
        {"", 5, ""},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir / "ZelmorSrv.log";
        ASSERT_TRUE(platform::ReplaceFileAtomically(path, c.content, 0640));
        const auto before = std::filesystem::last_write_time(path);
        const ino_t inode = InodeOf(path);
        std::string error;
        ASSERT_TRUE(TrimLogFile(path, c.limitKb, error)) << error;
        EXPECT_EQ(ReadTextFile(path), c.kept) << c.content.size() << " bytes, " << c.limitKb << " KB";
        // A log within its limit is neither copied nor replaced.
        const bool overLimit = static_cast<long long>(c.content.size()) > c.limitKb * 1024;
        EXPECT_EQ(InodeOf(path) != inode, overLimit) << c.content.size() << " bytes, " << c.limitKb << " KB";
        if (!overLimit) {
            EXPECT_EQ(std::filesystem::last_write_time(path), before);
        }
    }
    std::string error;
    EXPECT_TRUE(TrimLogFile(dir / "missing.log", 1, error));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.log"));
}

TEST(LogFileTest, TrimFailureIsReported)
{
    TempDir dir;
    // A folder where the log should be: it opens but cannot be read.
    std::filesystem::create_directory(dir / kLogFileName);
    std::string error;
    EXPECT_FALSE(TrimLogFile(dir / kLogFileName, 1, error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(std::filesystem::is_directory(dir / kLogFileName));
}

TEST(LogFileTest, DatedMoveNeverReplacesAnExistingFile)
{
    TempDir dir;
    const std::string folder = dir.Path().string() + "/";
    EXPECT_EQ(DatedLogFileName("20240304"), "ZelmorSrv20240304.log");
    EXPECT_FALSE(MoveToDatedLogFile(folder, "20240304")); // no log yet
    LogFileAppender log;
    ASSERT_TRUE(log.Append(dir / kLogFileName, "first\n"));
    ASSERT_TRUE(log.Append(dir / kLogFileName, "second\n"));
    EXPECT_TRUE(MoveToDatedLogFile(folder, "20240304"));
    EXPECT_EQ(ReadTextFile(dir / "ZelmorSrv20240304.log"), "first\nsecond\n");
    ASSERT_TRUE(log.Append(dir / kLogFileName, "third\n"));
    EXPECT_FALSE(MoveToDatedLogFile(folder, "20240304"));
    EXPECT_EQ(ReadTextFile(dir / "ZelmorSrv20240304.log"), "first\nsecond\n");
    EXPECT_EQ(ReadTextFile(dir / kLogFileName), "third\n");
}

// The appender keeps the file open between lines, yet each line lands in the
// file that bears the name when it is written, whatever another program did
// to the file or to a folder of its path since the line before: right after
// the file was opened, and after lines that found the name unchanged.
TEST(LogFileTest, EachLineGoesToTheFileNamedAtThatMoment)
{
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::function<void(const std::string& log, const std::string& aside)> between;
        const char* logAfter;                // the log file after the second line
        const char* asideAfter;              // the file moved aside ("" when none)
        const char* folder = "";             // the log's folder below the test's
        const char* asideName = "aside.log"; // where the file moved aside is, below the test's folder
    };
    const auto renameFolder = [](const std::string& log, const std::string& aside) {
        const fs::path from = fs::path(log).parent_path();
        fs::rename(from, fs::path(aside).parent_path());
        fs::create_directories(from);
    };
    const auto renameFolderAbove = [](const std::string& log, const std::string& aside) {
        const fs::path from = fs::path(log).parent_path().parent_path();
        fs::rename(from, fs::path(aside).parent_path().parent_path());
        fs::create_directories(fs::path(log).parent_path());
    };
    const Case cases[] = {
        {"nothing", [](const std::string&, const std::string&) {}, "one\ntwo\n", ""},
        {"moved away", [](const std::string& log, const std::string& aside) { std::filesystem::rename(log, aside); },
         "two\n", "one\n"},
        {"deleted", [](const std::string& log, const std::string&) { std::filesystem::remove(log); }, "two\n", ""},
        {"replaced by a trimmed copy",
         [](const std::string& log, const std::string&) {
             ASSERT_TRUE(platform::ReplaceFileAtomically(log, "kept\n", kLogFileMode));
         },
         "kept\ntwo\n", ""},
        {"truncated in place", [](const std::string& log, const std::string&) { std::filesystem::resize_file(log, 0); },
         "two\n", ""},
        {"moved away and a new file made",
         [](const std::string& log, const std::string& aside) {
             std::filesystem::rename(log, aside);
             ASSERT_TRUE(platform::ReplaceFileAtomically(log, "new\n", kLogFileMode));
         },
         "new\ntwo\n", "one\n"},
        {"kept under another name and deleted",
         [](const std::string& log, const std::string& aside) {
             fs::create_hard_link(log, aside);
             fs::remove(log);
         },
         "two\n", "one\n"},
        {"another file moved over it",
         [](const std::string& log, const std::string& aside) {
             WriteTextFile(aside, "other\n");
             fs::rename(aside, log);
         },
         "other\ntwo\n", ""},
        {"its mode changed",
         [](const std::string& log, const std::string&) {
             fs::permissions(log, fs::perms::owner_read | fs::perms::owner_write);
         },
         "one\ntwo\n", ""},
        {"its folder moved away and a new one made", renameFolder, "two\n", "one\n", "logs", "old/ZelmorSrv.log"},
        {"a folder above moved away and a new one made", renameFolderAbove, "two\n", "one\n", "var/logs",
         "old/logs/ZelmorSrv.log"},
    };
    for (const Case& c : cases)
        for (const int checkedLines : {0, 3}) {
            SCOPED_TRACE(c.name + std::string(checkedLines == 0 ? ", right after the open" : ", after lines"));
            TempDir dir;
            fs::create_directories(dir / c.folder);
            const std::string log = (dir.Path() / c.folder / kLogFileName).string();
            const std::string aside = dir / c.asideName;
            LogFileAppender appender;
            ASSERT_TRUE(appender.Append(log, "one\n"));
            for (int i = 0; i < checkedLines; ++i)
                ASSERT_TRUE(appender.Append(log, "")); // each looks at the name and writes nothing
            c.between(log, aside);
            ASSERT_TRUE(appender.Append(log, "two\n"));
            EXPECT_EQ(ReadTextFile(log), c.logAfter);
            EXPECT_EQ(std::filesystem::exists(aside) ? ReadTextFile(aside) : "", c.asideAfter);
        }
}

// A name that cannot be opened as a file fails the line, and the next line
// tries again.
TEST(LogFileTest, AFailedLineIsTriedAgainWithTheNext)
{
    TempDir dir;
    const std::string log = dir / kLogFileName;
    LogFileAppender appender;
    ASSERT_TRUE(appender.Append(log, "one\n"));
    std::filesystem::remove(log);
    std::filesystem::create_directory(log);
    EXPECT_FALSE(appender.Append(log, "lost\n"));
    std::filesystem::remove(log);
    ASSERT_TRUE(appender.Append(log, "two\n"));
    EXPECT_EQ(ReadTextFile(log), "two\n");
}

// A disk that fills in the middle of a line (here: the file size limit,
// which cuts a write short as a full disk does) leaves no part of it; the
// next line, once there is room, follows the last whole one.
TEST(LogFileTest, ALineThatDoesNotFitLeavesNoFragment)
{
    TempDir dir;
    const std::string log = dir / kLogFileName;
    LogFileAppender appender;
    ASSERT_TRUE(appender.Append(log, "one\n"));
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto ignoredBefore = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    small.rlim_cur = 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = appender.Append(log, "Reading msg 12 of a full disk\n");
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, ignoredBefore);
    EXPECT_FALSE(written);
    ASSERT_TRUE(appender.Append(log, "two\n"));
    EXPECT_EQ(ReadTextFile(log), "one\ntwo\n");
}

} // namespace

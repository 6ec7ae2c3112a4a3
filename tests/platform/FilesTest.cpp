/*
 * Tests the file primitives and NameWatch inside a temporary folder. Each primitive returns a
 * FileStatus that converts to bool and carries the failed step, the errno and its text; the tests
 * provoke failures on purpose and check all three. Atomic replacement must set the given mode,
 * leave no temporary file and keep the old content when writing fails. SyncFiles must name the
 * earliest failing path in list order, and NameWatch must report a change once at first check,
 * after a folder on its path is renamed, and at every check of a path it cannot watch.
 */
#include "platform/files/Files.h"
#include "platform/files/NameWatch.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>

namespace fs = std::filesystem;

TEST(ReplaceFileAtomically, WritesWithModeAndLeavesNoTemporary)
{
    TempDir dir;
    const std::string path = dir / "state.tmp";
    ASSERT_TRUE(platform::ReplaceFileAtomically(path, "old", 0600));
    // The second content holds a NUL byte, so the length-taking constructor keeps all nine bytes
    // and the read-back compares every one.
    ASSERT_TRUE(platform::ReplaceFileAtomically(path, std::string("new\0bytes", 9), 0640));
    std::string text;
    ASSERT_TRUE(platform::ReadWholeFile(path, text, 100));
    EXPECT_EQ(text, std::string("new\0bytes", 9));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The second call's 0640 replaces the first call's 0600, so the file gets the mode given, not
    // the old file's mode.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Exactly one entry after two replacements shows no temporary file was left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

TEST(ReplaceFileAtomically, FailureNamesStepAndKeepsOldFile)
{
    TempDir dir;
    // A missing parent folder fails at the Create step with ENOENT.
    const auto missing = platform::ReplaceFileAtomically(dir / "no/such/file", "x", 0600);
    EXPECT_EQ(missing.code, platform::FileStep::Create);
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_EQ(missing.text, platform::ErrnoText(ENOENT));

    // A folder in the file's place: the rename fails, and nothing is left behind.
    fs::create_directory(dir / "busy");
    fs::create_directory(dir / "busy/inner");
    // Renaming a file onto a non-empty folder fails with EISDIR, so this case fails at the Rename
    // step after the content was written.
    const auto busy = platform::ReplaceFileAtomically(dir / "busy", "x", 0600);
    EXPECT_EQ(busy.code, platform::FileStep::Rename);
    EXPECT_EQ(busy.error, EISDIR);
    EXPECT_TRUE(fs::is_directory(dir / "busy/inner"));
    // One entry, the busy folder itself, means the temporary was removed after the rename failed.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);

    // Content written as it is made, by a writer that fails halfway.
    const std::string path = dir / "state.tmp";
    ASSERT_TRUE(platform::ReplaceFileAtomically(path, "old", 0600));
    // This overload hands the writer the open descriptor; the result keeps the writer's errno but
    // reports the Write step, whatever step the writer named.
    const auto half = platform::ReplaceFileAtomically(path, 0600, [](int fd) {
        platform::WriteAll(fd, "half");
        return platform::FailedStep(platform::FileStep::Read, EIO);
    });
    EXPECT_EQ(half.code, platform::FileStep::Write);
    EXPECT_EQ(half.error, EIO); // the writer's own errno
    std::string text;
    ASSERT_TRUE(platform::ReadWholeFile(path, text, 100));
    EXPECT_EQ(text, "old");
    // Two entries, state.tmp and busy, so the half-written temporary was removed as well.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2);
}

TEST(ReadWholeFile, RefusesFilesOverTheLimit)
{
    TempDir dir;
    const std::string path = dir / "big";
    // 70000 bytes against limits of 69999 and 70000: the file is refused at one byte over and read
    // at exactly the limit.
    ASSERT_TRUE(platform::ReplaceFileAtomically(path, std::string(70000, 'x'), 0600));
    std::string text;
    const platform::FileStatus refused = platform::ReadWholeFile(path, text, 69999);
    EXPECT_EQ(refused.code, platform::FileStep::Read);
    EXPECT_EQ(refused.error, EFBIG);
    text.clear();
    EXPECT_TRUE(platform::ReadWholeFile(path, text, 70000));
    EXPECT_EQ(text.size(), 70000u);
}

TEST(SyncFiles, ReportsTheFirstFileThatCouldNotBeSyncedWhateverThreadMetIt)
{
    TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 40; ++i) {
        paths.push_back(dir / ("m" + std::to_string(i)));
        ASSERT_TRUE(platform::ReplaceFileAtomically(paths.back(), "mail", 0600));
    }
    std::string failed;
    EXPECT_TRUE(platform::SyncFiles(paths, failed));
    // An empty list succeeds, with nothing to name.
    EXPECT_TRUE(platform::SyncFiles({}, failed));

    // Two files gone: the earlier in the list is named, with the reason.
    fs::remove(paths[31]);
    // The later file is removed first, so the expected name follows list position, not removal
    // order.
    fs::remove(paths[17]);
    const platform::FileStatus synced = platform::SyncFiles(paths, failed);
    EXPECT_EQ(synced.code, platform::FileStep::Sync);
    EXPECT_EQ(failed, paths[17]);
    EXPECT_EQ(synced.error, ENOENT);
    EXPECT_EQ(synced.text, platform::ErrnoText(ENOENT));
}

// Each primitive reports what failed, the system's reason and its errno, and
// none of these failures is temporary: trying again finds the same file system.
TEST(FilePrimitives, FailuresNameTheStepAndTheErrno)
{
    using platform::FileStatus;
    using platform::FileStep;
    TempDir dir;
    const std::string file = dir / "file";
    const std::string missing = dir / "missing";
    ASSERT_TRUE(platform::ReplaceFileAtomically(file, "content", 0600));
    ASSERT_TRUE(platform::ReplaceFileAtomically(dir / "taken", "other mail", 0600));
    // A descriptor with the wrong access mode and /dev/full, whose writes always fail with ENOSPC,
    // provoke the errors in the table below.
    const platform::UniqueFd readOnly(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    const platform::UniqueFd writeOnly(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
    const platform::UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(readOnly.Valid() && writeOnly.Valid() && full.Valid());
    std::string out;

    struct Case {
        const char* name;
        std::function<FileStatus()> call;
        FileStep code;
        int error;
    };
    const Case cases[] = {
        {"write to a full disk", [&] { return platform::WriteAll(full.Get(), "x"); }, FileStep::Write, ENOSPC},
        {"write to a file open for reading", [&] { return platform::WriteAll(readOnly.Get(), "x"); }, FileStep::Write,
         EBADF},
        {"write at an offset to a file open for reading", [&] { return platform::WriteAllAt(readOnly.Get(), "x", 3); },
         FileStep::Write, EBADF},
        {"read a missing file", [&] { return platform::ReadWholeFile(missing, out, 100); }, FileStep::Open, ENOENT},
        {"read a folder", [&] { return platform::ReadWholeFile(dir.Path().string(), out, 100); }, FileStep::Read,
         EISDIR},
        {"read a file over the limit", [&] { return platform::ReadWholeFile(file, out, 6); }, FileStep::Read, EFBIG},
        {"read past the end", [&] { return platform::ReadExactlyAt(readOnly.Get(), 4, 4, out); }, FileStep::Read, EIO},
        {"read a file open for writing", [&] { return platform::ReadExactlyAt(writeOnly.Get(), 0, 1, out); },
         FileStep::Read, EBADF},
        {"rename onto a taken name", [&] { return platform::RenameNoReplace(file, dir / "taken"); }, FileStep::Rename,
         EEXIST},
        {"rename a missing file", [&] { return platform::RenameNoReplace(missing, dir / "new"); }, FileStep::Rename,
         ENOENT},
        {"write out a missing file", [&] { return platform::StartWriteOut(missing); }, FileStep::Open, ENOENT},
        {"unnamed file in a missing folder", [&] { return platform::OpenUnnamedFile(missing, 0600).error(); },
         FileStep::Create, ENOENT},
    };
    // Every case must fail, name its step and errno, carry that errno's text, and not count as
    // temporary.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FileStatus failed = c.call();
        EXPECT_FALSE(failed);
        EXPECT_EQ(failed.code, c.code);
        EXPECT_EQ(failed.error, c.error);
        EXPECT_EQ(failed.text, platform::ErrnoText(c.error));
        EXPECT_FALSE(failed.Temporary());
    }
    // The refused rename left both files as they were.
    std::string taken;
    // RenameNoReplace refused with EEXIST must leave both files untouched.
    ASSERT_TRUE(platform::ReadWholeFile(dir / "taken", taken, 100));
    EXPECT_EQ(taken, "other mail");
    EXPECT_TRUE(fs::exists(file));
}

// A watch reports a possible change at its first check (the path may have
// been switched before the watch was set up), then only when something
// happened to the file or a folder of its path; a path it cannot watch
// reports one at every check, so the caller always looks it up.
TEST(NameWatch, ReportsAChangeOnlyWhenThePathMayNameAnotherFile)
{
    TempDir dir;
    fs::create_directory(dir / "logs");
    const std::string file = dir / "logs/file";
    {
        platform::UniqueFd made(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(made.Valid());
    }
    platform::NameWatch watch;
    watch.Watch(file);
    EXPECT_TRUE(watch.MayHaveChanged());
    EXPECT_FALSE(watch.MayHaveChanged());
    {
        platform::UniqueFd written(::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
        // Appending changes the content but not which file the name refers to.
        ASSERT_TRUE(platform::WriteAll(written.Get(), "text"));
    }
    EXPECT_FALSE(watch.MayHaveChanged()); // a write changes no name
    // Renaming a parent folder changes what the path names, although the file itself was not
    // touched.
    fs::rename(dir / "logs", dir / "moved");
    EXPECT_TRUE(watch.MayHaveChanged());
    EXPECT_FALSE(watch.MayHaveChanged()); // reported once

    platform::NameWatch none;
    // A path under folders that do not exist cannot be watched, so it reports a change at each of
    // several checks.
    none.Watch(dir / "no/such/file");
    for (int check = 0; check < 3; ++check)
        EXPECT_TRUE(none.MayHaveChanged()) << check;
    // A watch never given a path also reports a change, so a caller still looks the path up.
    platform::NameWatch cleared;
    EXPECT_TRUE(cleared.MayHaveChanged());
}

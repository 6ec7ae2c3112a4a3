#include "platform/files/Files.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

TEST(ReplaceFileAtomically, WritesWithModeAndLeavesNoTemporary)
{
    TempDir dir;
    const std::string path = dir / "state.tmp";
    ASSERT_TRUE(platform::ReplaceFileAtomically(path, "old", 0600));
    ASSERT_TRUE(platform::ReplaceFileAtomically(path, std::string("new\0bytes", 9), 0640));
    std::string text;
    ASSERT_TRUE(platform::ReadWholeFile(path, text, 100));
    EXPECT_EQ(text, std::string("new\0bytes", 9));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

TEST(ReplaceFileAtomically, FailureNamesStepAndKeepsOldFile)
{
    TempDir dir;
    const auto missing = platform::ReplaceFileAtomically(dir / "no/such/file", "x", 0600);
    EXPECT_EQ(missing.code, platform::FileStep::Create);
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_EQ(missing.text, platform::ErrnoText(ENOENT));

    // A folder in the file's place: the rename fails, and nothing is left behind.
    fs::create_directory(dir / "busy");
    fs::create_directory(dir / "busy/inner");
    const auto busy = platform::ReplaceFileAtomically(dir / "busy", "x", 0600);
    EXPECT_EQ(busy.code, platform::FileStep::Rename);
    EXPECT_EQ(busy.error, EISDIR);
    EXPECT_TRUE(fs::is_directory(dir / "busy/inner"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);

    // Content written as it is made, by a writer that fails halfway.
    const std::string path = dir / "state.tmp";
    ASSERT_TRUE(platform::ReplaceFileAtomically(path, "old", 0600));
    const auto half = platform::ReplaceFileAtomically(path, 0600, [](int fd) {
        platform::WriteAll(fd, "half");
        errno = EIO;
        return false;
    });
    EXPECT_EQ(half.code, platform::FileStep::Write);
    EXPECT_EQ(half.error, EIO); // the writer's own errno
    std::string text;
    ASSERT_TRUE(platform::ReadWholeFile(path, text, 100));
    EXPECT_EQ(text, "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2);
}

TEST(ReadWholeFile, RefusesFilesOverTheLimit)
{
    TempDir dir;
    const std::string path = dir / "big";
    ASSERT_TRUE(platform::ReplaceFileAtomically(path, std::string(70000, 'x'), 0600));
    std::string text;
    EXPECT_FALSE(platform::ReadWholeFile(path, text, 69999));
    EXPECT_EQ(errno, EFBIG);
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
    EXPECT_TRUE(platform::SyncFiles({}, failed));

    // Two files gone: the earlier in the list is named, with the reason.
    fs::remove(paths[31]);
    fs::remove(paths[17]);
    const platform::FileStatus synced = platform::SyncFiles(paths, failed);
    EXPECT_EQ(synced.code, platform::FileStep::Sync);
    EXPECT_EQ(failed, paths[17]);
    EXPECT_EQ(synced.error, ENOENT);
    EXPECT_EQ(synced.text, platform::ErrnoText(ENOENT));
}

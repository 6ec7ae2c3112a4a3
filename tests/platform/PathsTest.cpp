#include "platform/paths/Paths.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <string>

TEST(Paths, EnvironmentOverridesAndTrailingSlash)
{
    TempDir dir;
    setenv("ZELMOR_MACHINE_DIR", (dir.Path().string() + "/").c_str(), 1);
    setenv("ZELMOR_HOME", (dir / "prog").c_str(), 1);
    EXPECT_EQ(platform::MachineDir(), dir.Path().string());
    EXPECT_EQ(platform::RunDir(), dir.Path().string());
    EXPECT_EQ(platform::ProgramDir(), dir / "prog");
    // A relative program folder becomes a whole path.
    setenv("ZELMOR_HOME", "prog/", 1);
    EXPECT_EQ(platform::ProgramDir(), (std::filesystem::current_path() / "prog").string());
    unsetenv("ZELMOR_MACHINE_DIR");
    unsetenv("ZELMOR_HOME");
    EXPECT_EQ(platform::MachineDir(), "/var/lib/zelmor");
    EXPECT_FALSE(platform::ProgramDir().empty());
}

TEST(Paths, EnsureDirCreatesParents)
{
    TempDir dir;
    EXPECT_TRUE(platform::EnsureDir(dir / "a/b/c", 0700));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
    EXPECT_TRUE(platform::EnsureDir(dir / "a/b/c"));
}

// A user without an entry in the password database has no home folder: the
// failure says so instead of a folder being guessed.
TEST(Paths, AUserWithoutAnEntryHasNoHomeFolder)
{
    const uid_t unknown = 3999999999U;
    ASSERT_EQ(getpwuid(unknown), nullptr);
    const platform::PathResult home = platform::HomeOfUser(unknown);
    ASSERT_FALSE(home);
    EXPECT_EQ(home.error().code, platform::PathCode::NoHomeFolder);
    EXPECT_NE(home.error().text.find("user 3999999999 has no home folder"), std::string::npos) << home.error().text;
}

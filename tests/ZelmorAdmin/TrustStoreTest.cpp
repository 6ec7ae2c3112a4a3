// The trusted certificates: one per host, found without regard to case,
// replaced when the administrator accepts a new one, kept privately.

#include "ZelmorAdmin/TrustStore.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(TrustStoreTest, RemembersOneFingerprintPerHostPrivately)
{
    TempDir folder;
    const std::string path = folder / "zelmor/trusted-services";
    // The "zelmor" folder does not exist in the fresh temporary folder, so Remember must create
    // it.
    TrustStore store(path);
    // An unknown host gives an empty fingerprint, not an error.
    EXPECT_EQ(store.Lookup("srv"), "");
    std::string error;
    // Names differing only in case are one host. "Srv" is found as "SRV", and remembering "srv"
    // later replaces its fingerprint instead of adding a line.
    ASSERT_TRUE(store.Remember("Srv", "AA:BB", error)) << error;
    ASSERT_TRUE(store.Remember("other", "CC:DD", error)) << error;
    EXPECT_EQ(store.Lookup("SRV"), "AA:BB");
    ASSERT_TRUE(store.Remember("srv", "EE:FF", error)) << error;
    // Fresh stores read the file again, so this shows the replacement was written to disk.
    EXPECT_EQ(TrustStore(path).Lookup("Srv"), "EE:FF");
    EXPECT_EQ(TrustStore(path).Lookup("other"), "CC:DD");
    // One tab-separated line per host, each ending in a newline.
    EXPECT_EQ(ReadTextFile(path), "other\tCC:DD\nsrv\tEE:FF\n");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(TrustStoreTest, HandEditedLinesAndUnusableNamesDoNotSpoilTheFile)
{
    TempDir folder;
    const std::string path = folder / "trusted-services";
    // The first two lines have no usable host and are skipped when reading; the valid line still
    // loads.
    WriteTextFile(path, "garbage line\n\tno host\nsrv\tAA:BB\n");
    TrustStore store(path);
    EXPECT_EQ(store.Lookup("srv"), "AA:BB");
    std::string error;
    // A line break in the host name is refused with an error text, and the existing entry stays as
    // it was.
    EXPECT_FALSE(store.Remember("evil\nsrv", "00", error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(store.Lookup("srv"), "AA:BB");
}

// Sets or (nullptr) unsets an environment variable while in scope.
class ScopedVariable {
public:
    // Keeps the previous value only when the variable was set, so the destructor can choose
    // between restoring and unsetting.
    ScopedVariable(const char* name, const char* value) : m_Name(name)
    {
        if (const char* old = std::getenv(name); old != nullptr)
            m_Old = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedVariable()
    {
        if (m_Old)
            setenv(m_Name, m_Old->c_str(), 1);
        else
            unsetenv(m_Name);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // Holds the pointer, not a copy; the callers pass string literals.
    const char* m_Name;
    std::optional<std::string> m_Old;
};

// The file never lies in the current folder: without HOME it is in the home
// that the password database gives the user, and a relative
// XDG_CONFIG_HOME is not used.
TEST(TrustStoreTest, DefaultPathIsInTheUsersHomeEvenWithoutHome)
{
    const passwd* user = getpwuid(getuid());
    ASSERT_NE(user, nullptr);
    // The expected path when neither variable gives a usable folder.
    const std::string fromDatabase = std::string(user->pw_dir) + "/.config/zelmor/trusted-services";
    struct Case {
        const char* config;
        const char* home;
        std::string expected;
    };
    const Case cases[] = {
        {"/etc/cfg", "/home/a", "/etc/cfg/zelmor/trusted-services"},
        {nullptr, "/home/a", "/home/a/.config/zelmor/trusted-services"},
        {"relative/cfg", "/home/a", "/home/a/.config/zelmor/trusted-services"},
        {nullptr, nullptr, fromDatabase},
        {"", "", fromDatabase},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.config != nullptr ? c.config : "(unset)") + " / " +
                     (c.home != nullptr ? c.home : "(unset)"));
        // Both variables are restored at the end of each iteration, so every case starts from the
        // test run's own environment.
        const ScopedVariable config("XDG_CONFIG_HOME", c.config);
        const ScopedVariable home("HOME", c.home);
        const platform::PathResult path = TrustStore::DefaultPath();
        ASSERT_TRUE(path) << path.error().text;
        EXPECT_EQ(*path, c.expected);
    }
}

} // namespace

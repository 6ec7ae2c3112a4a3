// The trusted certificates: one per host, found without regard to case,
// replaced when the administrator accepts a new one, kept privately.

#include "ZelmorAdmin/TrustStore.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

TEST(TrustStoreTest, RemembersOneFingerprintPerHostPrivately)
{
    TempDir folder;
    const std::string path = folder / "zelmor/trusted-services";
    TrustStore store(path);
    EXPECT_EQ(store.Lookup("srv"), "");
    std::string error;
    ASSERT_TRUE(store.Remember("Srv", "AA:BB", error)) << error;
    ASSERT_TRUE(store.Remember("other", "CC:DD", error)) << error;
    EXPECT_EQ(store.Lookup("SRV"), "AA:BB");
    ASSERT_TRUE(store.Remember("srv", "EE:FF", error)) << error;
    EXPECT_EQ(TrustStore(path).Lookup("Srv"), "EE:FF");
    EXPECT_EQ(TrustStore(path).Lookup("other"), "CC:DD");
    EXPECT_EQ(ReadTextFile(path), "other\tCC:DD\nsrv\tEE:FF\n");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(TrustStoreTest, HandEditedLinesAndUnusableNamesDoNotSpoilTheFile)
{
    TempDir folder;
    const std::string path = folder / "trusted-services";
    WriteTextFile(path, "garbage line\n\tno host\nsrv\tAA:BB\n");
    TrustStore store(path);
    EXPECT_EQ(store.Lookup("srv"), "AA:BB");
    std::string error;
    EXPECT_FALSE(store.Remember("evil\nsrv", "00", error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(store.Lookup("srv"), "AA:BB");
}

} // namespace

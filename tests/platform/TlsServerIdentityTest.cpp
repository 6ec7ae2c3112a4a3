#include "platform/net/TlsServerIdentity.h"

#include "platform/files/Files.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace {

unsigned ModeOf(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

TEST(TlsServerIdentityTest, PairIsMadeOncePrivatelyAndKeptAfterwards)
{
    TempDir folder;
    platform::TlsServerIdentity first;
    std::string error;
    ASSERT_TRUE(first.LoadOrCreate(folder.Path().string(), "admin", "host.example", error)) << error;
    EXPECT_TRUE(first.Created());
    EXPECT_EQ(ModeOf(folder / "admin-key.pem"), 0600u);
    EXPECT_EQ(ModeOf(folder / "admin-cert.pem"), 0600u);
    EXPECT_EQ(first.Fingerprint().size(), 32u * 3 - 1);

    platform::TlsServerIdentity again;
    ASSERT_TRUE(again.LoadOrCreate(folder.Path().string(), "admin", "host.example", error)) << error;
    EXPECT_FALSE(again.Created());
    EXPECT_EQ(again.Fingerprint(), first.Fingerprint());
}

TEST(TlsServerIdentityTest, ABrokenPairIsAnErrorAndNeverReplaced)
{
    TempDir folder;
    platform::TlsServerIdentity identity;
    std::string error;
    ASSERT_TRUE(identity.LoadOrCreate(folder.Path().string(), "admin", "host", error)) << error;

    // Only the certificate left: clients would see a new one, so no silent remake.
    std::filesystem::remove(folder / "admin-key.pem");
    EXPECT_FALSE(identity.LoadOrCreate(folder.Path().string(), "admin", "host", error));
    EXPECT_NE(error.find("admin-key.pem"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(folder / "admin-key.pem"));

    // A key that is not one.
    ASSERT_TRUE(platform::ReplaceFileAtomically(folder / "admin-key.pem", "garbage", 0600));
    EXPECT_FALSE(identity.LoadOrCreate(folder.Path().string(), "admin", "host", error));
    EXPECT_FALSE(identity.Ready());
}

} // namespace

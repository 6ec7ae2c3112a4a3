/*
 * Tests TlsServerIdentity::LoadOrCreate on a folder. The first call there writes <name>-key.pem
 * and <name>-cert.pem with mode 0600 and reports Created. A later call loads the same pair and
 * gives the same fingerprint. A missing, empty or unreadable key, a bad certificate, or a key from
 * another pair each gives a lasting error. The files are left as they were and the identity is not
 * Ready. A folder that does not exist gives a Write failure.
 */
#include "platform/net/TlsServerIdentity.h"

#include "platform/files/Files.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <sys/stat.h>

namespace {

unsigned ModeOf(const std::string& path)
{
    struct stat info {};
    // A failed stat returns 0, so a missing file fails the mode check instead of passing it.
    // Masking with 0777 drops the file-type bits and keeps only the permissions.
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

TEST(TlsServerIdentityTest, PairIsMadeOncePrivatelyAndKeptAfterwards)
{
    TempDir folder;
    platform::TlsServerIdentity first;
    const platform::TlsIdentityStatus made = first.LoadOrCreate(folder.Path().string(), "admin", "host.example");
    ASSERT_TRUE(made) << made.text;
    EXPECT_TRUE(first.Created());
    EXPECT_EQ(ModeOf(folder / "admin-key.pem"), 0600u);
    EXPECT_EQ(ModeOf(folder / "admin-cert.pem"), 0600u);
    // 32 bytes, each written as two characters with one separator between bytes, make 32 * 3 - 1 =
    // 95 characters.
    EXPECT_EQ(first.Fingerprint().size(), 32u * 3 - 1);

    platform::TlsServerIdentity again;
    // A new object on the same folder must load the existing pair, not make a new one.
    const platform::TlsIdentityStatus loaded = again.LoadOrCreate(folder.Path().string(), "admin", "host.example");
    ASSERT_TRUE(loaded) << loaded.text;
    EXPECT_FALSE(again.Created());
    EXPECT_EQ(again.Fingerprint(), first.Fingerprint());
}

TEST(TlsServerIdentityTest, ABrokenPairIsAnErrorAndNeverReplaced)
{
    TempDir folder;
    TempDir other;
    platform::TlsServerIdentity identity;
    ASSERT_TRUE(identity.LoadOrCreate(folder.Path().string(), "admin", "host"));
    // A second pair is made in another folder so the key-mismatch case has a real key that does
    // not belong to this certificate.
    ASSERT_TRUE(identity.LoadOrCreate(other.Path().string(), "admin", "host"));
    std::string key;
    std::string otherKey;
    std::string certificate;
    // 1 << 16 caps each read at 65536 bytes, which leaves room for a PEM key or certificate.
    ASSERT_TRUE(platform::ReadWholeFile(folder / "admin-key.pem", key, 1 << 16));
    ASSERT_TRUE(platform::ReadWholeFile(other / "admin-key.pem", otherKey, 1 << 16));
    ASSERT_TRUE(platform::ReadWholeFile(folder / "admin-cert.pem", certificate, 1 << 16));

    using platform::TlsIdentityFailure;
    struct Case {
        const char* what;
        std::optional<std::string> keyFile; // nothing: no key file
        std::string certFile;
        TlsIdentityFailure code;
        int error;
        std::string named; // what the text names
    };
    // Each case rebuilds the folder's key and certificate from these contents and then loads them
    // with the object that already loaded a good pair.
    const Case cases[] = {
        // Only the certificate left: clients would see a new one, so no silent remake.
        {"no key", std::nullopt, certificate, TlsIdentityFailure::Read, ENOENT, "admin-key.pem"},
        {"an empty key", "", certificate, TlsIdentityFailure::Damaged, 0, "admin-key.pem"},
        {"a key that is not one", "garbage", certificate, TlsIdentityFailure::Damaged, 0, "admin-key.pem"},
        {"a certificate that is not one", key, "garbage", TlsIdentityFailure::Damaged, 0, "admin-cert.pem"},
        {"another pair's key", otherKey, certificate, TlsIdentityFailure::Unusable, 0, folder.Path().string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The key is removed first and written only when the case has one, so the "no key" case
        // really has none.
        std::filesystem::remove(folder / "admin-key.pem");
        if (c.keyFile) {
            ASSERT_TRUE(platform::ReplaceFileAtomically(folder / "admin-key.pem", *c.keyFile, 0600));
        }
        ASSERT_TRUE(platform::ReplaceFileAtomically(folder / "admin-cert.pem", c.certFile, 0600));

        // The same object is reused, and Ready turning false below shows that a failed load does
        // not keep the pair it held before.
        const platform::TlsIdentityStatus failed = identity.LoadOrCreate(folder.Path().string(), "admin", "host");
        EXPECT_EQ(failed.code, c.code);
        EXPECT_FALSE(failed.Temporary());
        EXPECT_EQ(failed.error, c.error);
        EXPECT_NE(failed.text.find(c.named), std::string::npos) << failed.text;
        EXPECT_FALSE(identity.Ready());
        // The key file exists only when the case wrote one. A missing key must stay missing and
        // not be replaced by a newly made pair.
        EXPECT_EQ(std::filesystem::exists(folder / "admin-key.pem"), c.keyFile.has_value()) << "nothing was remade";
    }

    // A folder that cannot take a new pair.
    const platform::TlsIdentityStatus unwritten = identity.LoadOrCreate(folder / "missing", "admin", "host");
    EXPECT_EQ(unwritten.code, TlsIdentityFailure::Write);
    EXPECT_EQ(unwritten.error, ENOENT);
    EXPECT_NE(unwritten.text.find("missing/admin-key.pem"), std::string::npos) << unwritten.text;
}

} // namespace

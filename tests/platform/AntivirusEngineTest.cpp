#include "platform/antivirus/AntivirusEngine.h"

#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSignatures.h"

#include <gtest/gtest.h>

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cstdlib>
#include <filesystem>

using platform::AntivirusEngine;
using platform::AntivirusFailure;
using Kind = platform::VirusScanOutcome::Kind;

namespace {

class AntivirusEngineTest : public testing::Test {
protected:
    std::string Path(const std::string& name) const { return (dir.Path() / name).string(); }
    // A new engine of the system's library; fails the test when there is none.
    static std::unique_ptr<AntivirusEngine> Open()
    {
        auto opened = AntivirusEngine::Open();
        EXPECT_TRUE(opened) << opened.error().text;
        return opened ? std::move(*opened) : nullptr;
    }

    TempDir dir;
};

TEST_F(AntivirusEngineTest, TheRealLibraryLoadsAWrittenDatabaseAndFindsItsPattern)
{
    WriteTestSignatures(dir.Path().string());
    WriteTextFile(Path("clean.txt"), "nothing to see here\n");
    WriteTextFile(Path("infected.txt"), std::string("some text ") + kTestVirusText + " more text\n");

    auto engine = Open();
    ASSERT_NE(engine, nullptr);
    EXPECT_TRUE(engine->VersionText().starts_with("libclamav ")) << engine->VersionText();
    // Without signatures nothing is scanned, and that is no clean result.
    EXPECT_EQ(engine->ScanFile(Path("clean.txt")).kind, Kind::Failed);

    const platform::AntivirusStatus loaded = engine->LoadSignatures(dir.Path().string());
    ASSERT_TRUE(loaded) << loaded.text;
    EXPECT_TRUE(engine->VersionText().ends_with(", 1 signatures")) << engine->VersionText();
    EXPECT_EQ(engine->ScanFile(Path("clean.txt")).kind, Kind::Clean);
    const platform::VirusScanOutcome found = engine->ScanFile(Path("infected.txt"));
    EXPECT_EQ(found.kind, Kind::Infected);
    EXPECT_TRUE(found.text.starts_with(kTestVirusName)) << found.text;
    // A file that is not there was not scanned.
    EXPECT_EQ(engine->ScanFile(Path("gone.txt")).kind, Kind::Failed);

    // An empty file, and one too large to be scanned from memory, which the
    // library then reads itself.
    WriteTextFile(Path("empty.txt"), "");
    EXPECT_EQ(engine->ScanFile(Path("empty.txt")).kind, Kind::Clean);
    WriteTextFile(Path("large.txt"),
                  std::string(AntivirusEngine::kMostScannedFromMemory, 'x') + " " + kTestVirusText + "\n");
    EXPECT_EQ(engine->ScanFile(Path("large.txt")).kind, Kind::Infected);
}

TEST_F(AntivirusEngineTest, AFolderWithoutDatabasesOrADamagedOneLoadsNothing)
{
    struct Case {
        const char* what;
        const char* database; // written as broken.ndb; nullptr: an empty folder
    };
    const Case cases[] = {
        {"no database", nullptr},
        {"a damaged database", "not:a signature\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.database)
            WriteTextFile(Path("broken.ndb"), c.database);
        auto engine = Open();
        ASSERT_NE(engine, nullptr);
        const platform::AntivirusStatus failed = engine->LoadSignatures(dir.Path().string());
        EXPECT_EQ(failed.code, AntivirusFailure::Signatures);
        EXPECT_NE(failed.text.find(dir.Path().string()), std::string::npos) << failed.text;
        EXPECT_FALSE(engine->SignaturesLoaded());
    }

    // Signatures come once per engine; the loaded ones stay.
    std::filesystem::remove(Path("broken.ndb"));
    WriteTestSignatures(dir.Path().string());
    auto engine = Open();
    ASSERT_NE(engine, nullptr);
    ASSERT_TRUE(engine->LoadSignatures(dir.Path().string()));
    const platform::AntivirusStatus again = engine->LoadSignatures(dir.Path().string());
    EXPECT_EQ(again.code, AntivirusFailure::Signatures);
    EXPECT_EQ(again.text, "signatures are already loaded");
    EXPECT_TRUE(engine->SignaturesLoaded());
}

TEST_F(AntivirusEngineTest, EachEngineUnpacksIntoAPrivateFolderOnMemoryThatGoesWithIt)
{
    struct statfs shm {};
    if (::statfs("/dev/shm", &shm) != 0 || shm.f_type != TMPFS_MAGIC)
        GTEST_SKIP() << "no memory-backed /dev/shm here";
    // The run folder is then this test's folder, on disk: the engine takes /dev/shm.
    setenv("ZELMOR_MACHINE_DIR", dir.Path().c_str(), 1);
    WriteTestSignatures(dir.Path().string());
    // The pattern only shows once the mail part is decoded (a soft line
    // break splits it), which the library does in a temporary file.
    const std::string pattern = kTestVirusText;
    WriteTextFile(Path("mail.eml"), "From: a@b.example\r\nMIME-Version: 1.0\r\n"
                                    "Content-Type: multipart/mixed; boundary=\"x\"\r\n\r\n--x\r\n"
                                    "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
                                        pattern.substr(0, 10) + "=\r\n" + pattern.substr(10) + "\r\n--x--\r\n");

    auto engine = Open();
    auto other = Open();
    unsetenv("ZELMOR_MACHINE_DIR");
    ASSERT_NE(engine, nullptr);
    ASSERT_NE(other, nullptr);
    const std::string folder = engine->TemporaryFolder();
    ASSERT_TRUE(folder.starts_with("/dev/shm/")) << folder;
    EXPECT_NE(other->TemporaryFolder(), folder);
    struct stat about {};
    ASSERT_EQ(::stat(folder.c_str(), &about), 0);
    EXPECT_EQ(about.st_mode & 0777U, 0700U);

    ASSERT_TRUE(engine->LoadSignatures(dir.Path().string()));
    EXPECT_EQ(engine->ScanFile(Path("mail.eml")).kind, Kind::Infected);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    engine.reset();
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_TRUE(std::filesystem::exists(other->TemporaryFolder()));
}

TEST_F(AntivirusEngineTest, AMissingLibraryIsNoEngine)
{
    const platform::AntivirusStatus missing = AntivirusEngine::Open("libzelmor-no-such-engine.so.1").error();
    EXPECT_EQ(missing.code, AntivirusFailure::Library);
    EXPECT_NE(missing.text.find("libzelmor-no-such-engine.so.1"), std::string::npos) << missing.text;
}

} // namespace

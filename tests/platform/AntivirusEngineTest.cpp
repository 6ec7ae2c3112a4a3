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
using Kind = platform::VirusScanOutcome::Kind;

namespace {

class AntivirusEngineTest : public testing::Test {
protected:
    std::string Path(const std::string& name) const { return (dir.Path() / name).string(); }

    TempDir dir;
    std::string error;
};

TEST_F(AntivirusEngineTest, TheRealLibraryLoadsAWrittenDatabaseAndFindsItsPattern)
{
    WriteTestSignatures(dir.Path().string());
    WriteTextFile(Path("clean.txt"), "nothing to see here\n");
    WriteTextFile(Path("infected.txt"), std::string("some text ") + kTestVirusText + " more text\n");

    auto engine = AntivirusEngine::Open(error);
    ASSERT_NE(engine, nullptr) << error;
    EXPECT_TRUE(engine->VersionText().starts_with("libclamav ")) << engine->VersionText();
    // Without signatures nothing is scanned, and that is no clean result.
    EXPECT_EQ(engine->ScanFile(Path("clean.txt")).kind, Kind::Failed);

    ASSERT_TRUE(engine->LoadSignatures(dir.Path().string(), error)) << error;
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
    auto empty = AntivirusEngine::Open(error);
    ASSERT_NE(empty, nullptr) << error;
    EXPECT_FALSE(empty->LoadSignatures(dir.Path().string(), error));
    EXPECT_NE(error, "");

    WriteTextFile(Path("broken.ndb"), "not:a signature\n");
    auto damaged = AntivirusEngine::Open(error);
    ASSERT_NE(damaged, nullptr) << error;
    EXPECT_FALSE(damaged->LoadSignatures(dir.Path().string(), error));
    EXPECT_FALSE(damaged->SignaturesLoaded());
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

    auto engine = AntivirusEngine::Open(error);
    auto other = AntivirusEngine::Open(error);
    unsetenv("ZELMOR_MACHINE_DIR");
    ASSERT_NE(engine, nullptr) << error;
    ASSERT_NE(other, nullptr) << error;
    const std::string folder = engine->TemporaryFolder();
    ASSERT_TRUE(folder.starts_with("/dev/shm/")) << folder;
    EXPECT_NE(other->TemporaryFolder(), folder);
    struct stat about {};
    ASSERT_EQ(::stat(folder.c_str(), &about), 0);
    EXPECT_EQ(about.st_mode & 0777U, 0700U);

    ASSERT_TRUE(engine->LoadSignatures(dir.Path().string(), error)) << error;
    EXPECT_EQ(engine->ScanFile(Path("mail.eml")).kind, Kind::Infected);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    engine.reset();
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_TRUE(std::filesystem::exists(other->TemporaryFolder()));
}

TEST_F(AntivirusEngineTest, AMissingLibraryIsNoEngine)
{
    EXPECT_EQ(AntivirusEngine::Open(error, "libzelmor-no-such-engine.so.1"), nullptr);
    EXPECT_NE(error.find("libzelmor-no-such-engine.so.1"), std::string::npos) << error;
}

} // namespace

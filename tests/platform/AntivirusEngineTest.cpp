#include "platform/antivirus/AntivirusEngine.h"

#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSignatures.h"

#include <gtest/gtest.h>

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

TEST_F(AntivirusEngineTest, AMissingLibraryIsNoEngine)
{
    EXPECT_EQ(AntivirusEngine::Open(error, "libzelmor-no-such-engine.so.1"), nullptr);
    EXPECT_NE(error.find("libzelmor-no-such-engine.so.1"), std::string::npos) << error;
}

} // namespace

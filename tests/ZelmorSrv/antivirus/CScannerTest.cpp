#include "ZelmorSrv/antivirus/CScanner.h"

#include "tests/ZelmorSrv/antivirus/AntivirusTestSupport.h"

#include <map>
#include <sys/stat.h>

namespace {

using Kind = platform::VirusScanOutcome::Kind;

class FolderScanTest : public AntivirusFolderTest {
protected:
    void SetUp() override
    {
        AntivirusFolderTest::SetUp();
        WriteTestSignatures(av);
        ASSERT_TRUE(scanner.LoadAPI()) << scanner.LastError().text;
        ASSERT_TRUE(scanner.LoadBases({av + "/test.ndb"})) << scanner.LastError().text;
        std::filesystem::create_directories(tree + "/sub/deeper");
        WriteTextFile(tree + "/clean.txt", "harmless");
        WriteTextFile(tree + "/sub/found.txt", std::string("x ") + kTestVirusText);
        WriteTextFile(tree + "/sub/deeper/also.txt", kTestVirusText);
    }

    // The outcome of each file scanned, by path below `folder`.
    std::map<std::string, Kind> Scan(const std::vector<std::string>& targets)
    {
        std::map<std::string, Kind> seen;
        scanner.ScanTargets(targets, [&](const std::string& path, const platform::VirusScanOutcome& outcome) {
            EXPECT_TRUE(seen.emplace(path.substr(folder.size()), outcome.kind).second) << path << " scanned twice";
            if (outcome.kind == Kind::Infected) {
                EXPECT_TRUE(outcome.text.starts_with(kTestVirusName)) << outcome.text;
            }
            if (stopAfterFirst)
                scanner.SetStopRequested(true);
        });
        return seen;
    }

    CScanner scanner;
    std::string tree = folder + "tree";
    bool stopAfterFirst = false;
};

// Every file of the tree is checked once, subfolders included; a symbolic
// link is not followed out of the tree, and a FIFO is not opened (a scan
// would wait on it for ever).
TEST_F(FolderScanTest, EveryFileOfTheTreeOnceAndNothingOutsideIt)
{
    std::filesystem::create_directories(folder + "outside");
    WriteTextFile(folder + "outside/elsewhere.txt", kTestVirusText);
    std::filesystem::create_directory_symlink(folder + "outside", tree + "/sub/link");
    std::filesystem::create_symlink(folder + "outside/elsewhere.txt", tree + "/file-link.txt");
    ASSERT_EQ(::mkfifo((tree + "/pipe").c_str(), 0600), 0);

    const std::map<std::string, Kind> expected = {
        {"tree/clean.txt", Kind::Clean},
        {"tree/sub/found.txt", Kind::Infected},
        {"tree/sub/deeper/also.txt", Kind::Infected},
        {"outside/elsewhere.txt", Kind::Infected},
    };
    const std::map<std::string, Kind> seen = Scan({tree, folder + "missing", folder + "outside"});
    EXPECT_EQ(seen, expected);
}

// A stop request ends the scan after the file being checked, the other
// targets included; cleared, the next scan runs whole.
TEST_F(FolderScanTest, AStopRequestEndsTheScanAfterTheCurrentFile)
{
    stopAfterFirst = true;
    EXPECT_EQ(Scan({tree, tree + "/sub"}).size(), 1U);
    EXPECT_TRUE(scanner.GetStopRequested());
    EXPECT_TRUE(Scan({tree}).empty()) << "the request holds until it is cleared";

    stopAfterFirst = false;
    scanner.SetStopRequested(false);
    EXPECT_EQ(Scan({tree}).size(), 3U);
}

} // namespace

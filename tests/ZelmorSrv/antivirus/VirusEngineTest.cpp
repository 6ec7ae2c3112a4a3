/*
 * Tests VirusEngine against a folder that AntivirusFolderTest prepares: signature databases under
 * `av` and a list file, kAvServerList, that names each of them with a CRC-32 value. Load checks
 * the listed files against the list, Start loads the library and its signatures,
 * ScanFileForViruses scans with a started engine, and StopVirusEngine unloads it. The tests expect
 * a failed check to leave `version` untouched and only listed databases to be loaded. They also
 * expect LastError to say why a set was refused, and a separate database folder to be read without
 * writes and reloaded only after its files change.
 */
#include "ZelmorSrv/antivirus/VirusEngine.h"

#include "tests/ZelmorSrv/antivirus/AntivirusTestSupport.h"

#include <gmock/gmock.h>
#include <zlib.h>

#include <map>

namespace {

using Kind = platform::VirusScanOutcome::Kind;

// The fixture's engine and `version` are shared by each test. `version` starts as "before", so a
// test can see that a failed load left it as it was.
class VirusEngineTest : public AntivirusFolderTest {
protected:
    bool Load() { return engine.LoadVirusEngine(folder, version); }
    bool Start() { return engine.StartVirusEngine(folder, version); }
    // What the engine finds in a file that holds `text` (without the
    // library's mark of signatures that are not its own).
    std::string Finds(const std::string& text)
    {
        WriteTextFile(folder + "sample.txt", text);
        const platform::VirusScanOutcome outcome = ScanFileForViruses(engine, folder + "sample.txt");
        // A failed scan yields "<not scanned>" rather than its reason, so a table that expects ""
        // cannot pass on a scan that never ran.
        const std::string found = outcome.kind == Kind::Failed ? "<not scanned>" : outcome.text;
        // When the mark is absent, rfind gives npos and substr(0, npos) keeps the whole text;
        // "Zelmor.Other.UNOFFICIAL" becomes "Zelmor.Other".
        return found.substr(0, found.rfind(".UNOFFICIAL"));
    }

    VirusEngine engine;
    std::string version = "before";
};

TEST_F(VirusEngineTest, VerifiedFilesStartTheEngineAndTheStoreScansWithIt)
{
    InstallSignatures();
    WriteTextFile(folder + "mail.msg", std::string("Subject: x\r\n\r\n") + kTestVirusText + "\r\n");
    // The signatures are installed but the engine has not started, so the scan fails.
    EXPECT_EQ(ScanFileForViruses(engine, folder + "mail.msg").kind, Kind::Failed);

    ASSERT_TRUE(Start()) << engine.LastError();
    EXPECT_TRUE(engine.Started());
    // Start appends the signature count to `version`; InstallSignatures provides exactly one
    // signature.
    EXPECT_TRUE(version.ends_with(", 1 signatures")) << version;
    const platform::VirusScanOutcome found = ScanFileForViruses(engine, folder + "mail.msg");
    EXPECT_EQ(found.kind, Kind::Infected);
    EXPECT_TRUE(found.text.starts_with(kTestVirusName));
    // Started twice, loaded again: nothing changes.
    EXPECT_TRUE(Start());
    EXPECT_TRUE(Load());

    // After the stop, the engine reports not loaded and scans fail as they did before the start.
    EXPECT_TRUE(engine.StopVirusEngine());
    EXPECT_FALSE(engine.Loaded());
    EXPECT_EQ(ScanFileForViruses(engine, folder + "mail.msg").kind, Kind::Failed);
}

TEST_F(VirusEngineTest, EachFileIsCheckedAgainstItsOwnCrc)
{
    InstallSignatures();
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"a file changed", [&] { WriteTextFile(av + "/test.ndb", TestSignatureDatabase() + "\n"); }},
        {"a file removed", [&] { std::filesystem::remove(av + "/test.ndb"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rebuilds `av` from scratch so the previous case's change does not carry over.
        std::filesystem::remove_all(av);
        std::filesystem::create_directories(av);
        InstallSignatures();
        c.change();
        // A new engine for each case keeps the fixture engine's state out of the result.
        VirusEngine fresh;
        EXPECT_FALSE(fresh.LoadVirusEngine(folder, version));
        EXPECT_NE(fresh.LastError(), "");
        // A refused load must not write the version.
        EXPECT_EQ(version, "before");
    }
}

TEST_F(VirusEngineTest, SwappedCrcsFailAlthoughTheirSumMatches)
{
    WriteTextFile(av + "/a.ndb", "first");
    WriteTextFile(av + "/b.ndb", "second");
    ktXML_Document list = ListAvFolder(folder);
    ktXML_Element& a = *list.FindElement("AV/a.ndb");
    ktXML_Element& b = *list.FindElement("AV/b.ndb");
    const std::string first = a.GetValue();
    // Swapping the two values keeps their sum the same, so only a check of each file against its
    // own value catches it; the error must name a.ndb.
    a.SetValue(b.GetValue());
    b.SetValue(first);
    ASSERT_TRUE(list.Save(folder + kAvServerList));
    EXPECT_FALSE(Load());
    EXPECT_NE(engine.LastError().find("a.ndb"), std::string::npos) << engine.LastError();
}

TEST_F(VirusEngineTest, ListValuesAreSignedDecimalCrcs)
{
    // A file whose CRC-32 has the top bit set is listed as a negative number.
    std::string bytes = "a";
    // Appends 'a' until the CRC-32 of the bytes reaches 0x80000000 or more, that is, until its top
    // bit is set.
    while (crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()) < 0x80000000U)
        bytes += "a";
    WriteTextFile(av + "/high.ndb", bytes);
    const ktXML_Document list = ListAvFolder(folder);
    const std::string value = list.FindElement("AV/high.ndb")->GetValue();
    EXPECT_TRUE(value.starts_with("-")) << value;
    // stoll reads the negative decimal, and the cast to uint32 wraps it back; for example -1
    // becomes 0xFFFFFFFF.
    EXPECT_EQ(static_cast<std::uint32_t>(std::stoll(value)), FileCrc32(av + "/high.ndb"));
}

TEST_F(VirusEngineTest, AnEmptyFolderLoadsButDoesNotStart)
{
    // No list and no files: the check passes, the start finds no signatures.
    EXPECT_TRUE(Load()) << engine.LastError();
    // With nothing to load, the start fails and the engine is left unloaded.
    EXPECT_FALSE(Start());
    EXPECT_FALSE(engine.Loaded());
    EXPECT_NE(engine.LastError(), "");
}

TEST_F(VirusEngineTest, AFileThatWasNotScannedSaysWhy)
{
    // A failed start first: its reason must not stand for a later scan's.
    EXPECT_FALSE(Start());
    const std::string startFailure = engine.LastError();
    InstallSignatures();
    ASSERT_TRUE(Start()) << engine.LastError();
    // gone.msg was never written, so this scan fails even on a started engine.
    const platform::VirusScanOutcome outcome = ScanFileForViruses(engine, folder + "gone.msg");
    EXPECT_EQ(outcome.kind, Kind::Failed);
    EXPECT_NE(outcome.text, "");
    EXPECT_NE(outcome.text, startFailure);
}

TEST_F(VirusEngineTest, AMissingLibraryIsNoEngine)
{
    InstallSignatures();
    // The library file name is passed in here; no file of this name exists, and the error must
    // name it.
    VirusEngine missing("libzelmor-no-such-engine.so.1");
    EXPECT_FALSE(missing.StartVirusEngine(folder, version));
    EXPECT_FALSE(missing.Loaded());
    EXPECT_NE(missing.LastError().find("libzelmor-no-such-engine"), std::string::npos);
}

TEST_F(VirusEngineTest, AListWithAHostileNameVerifiesNothing)
{
    InstallSignatures();
    ktXML_Document list = ListAvFolder(folder);
    // An entry named ".." points above the folder, and the load must refuse the whole list.
    list.FindElement("AV")->AddChild(ktXML_Element("..", std::string()));
    ASSERT_TRUE(list.Save(folder + kAvServerList));
    EXPECT_FALSE(Load());
}

// A second pattern that only the databases built from `other` match.
constexpr const char* kOtherText = "ZELMOR-HARMLESS-OTHER-PATTERN-77d1";

TEST_F(VirusEngineTest, TheEngineLoadsWhatTheListNamesAndNothingElse)
{
    struct Case {
        const char* name;
        std::function<void()> install; // the files of "AV" and the list
        const char* found;             // what a file with kOtherText is found to hold
    };
    const std::string other = SignatureDatabase("Zelmor.Other", kOtherText);
    const std::vector<Case> cases = {
        {"a listed database in a subfolder",
         [&] {
             std::filesystem::create_directories(av + "/daily/more");
             WriteTextFile(av + "/daily/more/other.ndb", other);
             // InstallSignatures comes after the extra file here, so the list names that file; in
             // the next cases it comes before, so the extra file stays unlisted.
             InstallSignatures();
         },
         "Zelmor.Other"},
        {"an unlisted database",
         [&] {
             InstallSignatures();
             WriteTextFile(av + "/other.ndb", other);
         },
         ""},
        {"an unlisted empty file",
         [&] {
             InstallSignatures();
             WriteTextFile(av + "/empty.ndb", "");
         },
         ""},
        {"an editor's hidden backup",
         [&] {
             InstallSignatures();
             WriteTextFile(av + "/.test.ndb.swp", other);
         },
         ""},
        {"a listed file that is no database",
         [&] {
             // notes.txt is written before the list, so it is listed, but it is still not loaded
             // as a database.
             WriteTextFile(av + "/notes.txt", other);
             InstallSignatures();
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case stops the engine and rebuilds `av`; the test signature must always be found,
        // and kOtherText only when a listed database holds it.
        engine.StopVirusEngine();
        std::filesystem::remove_all(av);
        std::filesystem::create_directories(av);
        c.install();
        ASSERT_TRUE(Start()) << engine.LastError();
        EXPECT_TRUE(Finds(kTestVirusText).starts_with(kTestVirusName));
        EXPECT_EQ(Finds(kOtherText), c.found);
    }
}

TEST_F(VirusEngineTest, ARefusedSetSaysWhy)
{
    struct Case {
        const char* name;
        std::function<void()> install;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"no list", [&] { WriteTestSignatures(av); }, "names no signature database"},
        {"a list of no database",
         [&] {
             WriteTextFile(av + "/notes.txt", "notes");
             SaveListOfFolder();
         },
         "names no signature database"},
        {"a listed database that does not load",
         [&] {
             WriteTextFile(av + "/broken.ndb", "this is no signature\n");
             InstallSignatures();
         },
         "broken.ndb could not be loaded"},
        {"a hidden name in the list",
         [&] {
             InstallSignatures();
             ktXML_Document list = ListAvFolder(folder);
             list.FindElement("AV")->AddChild(ktXML_Element(".test.ndb.swp", "1"));
             ASSERT_TRUE(list.Save(folder + kAvServerList));
         },
         "AV/.test.ndb.swp, which is no plain name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(av);
        // The list is removed as well, because the "no list" case must start without one.
        std::filesystem::remove(folder + kAvServerList);
        std::filesystem::create_directories(av);
        c.install();
        VirusEngine fresh;
        EXPECT_FALSE(fresh.StartVirusEngine(folder, version));
        EXPECT_FALSE(fresh.Loaded());
        EXPECT_THAT(fresh.LastError(), ::testing::HasSubstr(c.why));
    }
}

// The names, sizes and bytes of the files below `path`.
std::map<std::string, std::string> FilesBelow(const std::string& path)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
        files[entry.path().string()] = entry.is_regular_file() ? ReadTextFile(entry.path().string()) : "<folder>";
    return files;
}

TEST_F(VirusEngineTest, ADatabaseFolderIsReadOnlyAndReloadedOnlyWhenANewStateLoads)
{
    // A folder as freshclam keeps it: databases, its own state file, a
    // hidden file and a folder of its own; "AV" has no list at all.
    const std::string databases = folder + "clamav";
    // Besides main.ndb, the folder holds a state file, a hidden database and a database in a
    // subfolder; the test expects neither of those databases to be loaded.
    std::filesystem::create_directories(databases + "/tmp.1234");
    WriteTestSignatures(databases, "main.ndb");
    WriteTextFile(databases + "/freshclam.dat", "state of freshclam");
    WriteTextFile(databases + "/.other.ndb", SignatureDatabase("Zelmor.Hidden", kOtherText));
    WriteTextFile(databases + "/tmp.1234/other.ndb", SignatureDatabase("Zelmor.Unfinished", kOtherText));
    const auto before = FilesBelow(databases);
    // The database folder is set before Start, so the start reads this folder and not `av`.
    engine.SetDatabaseFolder(databases);
    ASSERT_TRUE(Start()) << engine.LastError();
    EXPECT_TRUE(Finds(kTestVirusText).starts_with(kTestVirusName));
    EXPECT_EQ(Finds(kOtherText), "");
    EXPECT_FALSE(engine.SignaturesChanged());
    // Scanning and starting must leave every name, size and byte in the folder as it was.
    EXPECT_EQ(FilesBelow(databases), before);

    struct Step {
        const char* name;
        const char* bytes; // of daily.ndb
        bool loads;
        const char* other; // what a file with kOtherText is found to hold afterwards
    };
    // The steps run in order: after the broken step, the engine keeps Zelmor.Daily.A from the step
    // before it.
    const std::vector<Step> steps = {
        {"a database added", "Zelmor.Daily.A", true, "Zelmor.Daily.A"},
        {"a database broken", "broken", false, "Zelmor.Daily.A"},
        {"the database mended", "Zelmor.Daily.B", true, "Zelmor.Daily.B"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const std::string bytes =
            std::string(step.bytes) == "broken" ? "no signature\n" : SignatureDatabase(step.bytes, kOtherText);
        WriteTextFile(databases + "/daily.ndb", bytes);
        EXPECT_TRUE(engine.SignaturesChanged());
        EXPECT_EQ(engine.ReloadSignatures(folder, version), step.loads) << engine.LastError();
        // After a failed reload, SignaturesChanged is false again, so the same broken files are
        // not tried again until they change.
        EXPECT_FALSE(engine.SignaturesChanged()); // a broken state is tried once
        EXPECT_TRUE(engine.Started());
        EXPECT_TRUE(Finds(kTestVirusText).starts_with(kTestVirusName));
        EXPECT_TRUE(Finds(kOtherText).starts_with(step.other));
        if (!step.loads) {
            EXPECT_THAT(engine.LastError(), ::testing::HasSubstr("daily.ndb could not be loaded"));
        }
    }
    // The engine never writes a list into a folder it only reads.
    EXPECT_FALSE(std::filesystem::exists(databases + "/" + kAvServerList));
}

} // namespace

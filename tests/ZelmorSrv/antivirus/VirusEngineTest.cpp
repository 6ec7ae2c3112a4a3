#include "ZelmorSrv/antivirus/VirusEngine.h"

#include "tests/ZelmorSrv/antivirus/AntivirusTestSupport.h"

#include <zlib.h>

namespace {

class VirusEngineTest : public AntivirusFolderTest {
protected:
    bool Load() { return engine.LoadVirusEngine(folder, version); }
    bool Start() { return engine.StartVirusEngine(folder, version); }

    VirusEngine engine;
    std::string version = "before";
};

TEST_F(VirusEngineTest, VerifiedFilesStartTheEngineAndTheStoreScansWithIt)
{
    InstallSignatures();
    WriteTextFile(folder + "mail.msg", std::string("Subject: x\r\n\r\n") + kTestVirusText + "\r\n");
    EXPECT_EQ(ScanFileForViruses(folder + "mail.msg"), std::nullopt);

    ASSERT_TRUE(Start()) << engine.LastError();
    EXPECT_TRUE(engine.Started());
    EXPECT_TRUE(version.ends_with(", 1 signatures")) << version;
    EXPECT_TRUE(ScanFileForViruses(folder + "mail.msg").value_or("").starts_with(kTestVirusName));
    // Started twice, loaded again: nothing changes.
    EXPECT_TRUE(Start());
    EXPECT_TRUE(Load());

    EXPECT_TRUE(engine.StopVirusEngine());
    EXPECT_FALSE(engine.Loaded());
    EXPECT_EQ(ScanFileForViruses(folder + "mail.msg"), std::nullopt);
}

TEST_F(VirusEngineTest, EachFileIsCheckedAgainstItsOwnCrc)
{
    InstallSignatures();
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"a file added", [&] { WriteTextFile(av + "/extra.ndb", "x"); }},
        {"an empty file added", [&] { WriteTextFile(av + "/empty.ndb", ""); }},
        {"a file changed", [&] { WriteTextFile(av + "/test.ndb", TestSignatureDatabase() + "\n"); }},
        {"a file removed", [&] { std::filesystem::remove(av + "/test.ndb"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(av);
        std::filesystem::create_directories(av);
        InstallSignatures();
        c.change();
        VirusEngine fresh;
        EXPECT_FALSE(fresh.LoadVirusEngine(folder, version));
        EXPECT_NE(fresh.LastError(), "");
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
    while (crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()) < 0x80000000U)
        bytes += "a";
    WriteTextFile(av + "/high.ndb", bytes);
    const ktXML_Document list = ListAvFolder(folder);
    const std::string value = list.FindElement("AV/high.ndb")->GetValue();
    EXPECT_TRUE(value.starts_with("-")) << value;
    EXPECT_EQ(static_cast<std::uint32_t>(std::stoll(value)), FileCrc32(av + "/high.ndb"));
}

TEST_F(VirusEngineTest, AnEmptyFolderLoadsButDoesNotStart)
{
    // No list and no files: the check passes, the start finds no signatures.
    EXPECT_TRUE(Load()) << engine.LastError();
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
    EXPECT_EQ(ScanFileForViruses(folder + "gone.msg"), std::nullopt);
    EXPECT_NE(engine.LastError(), "");
    EXPECT_NE(engine.LastError(), startFailure);
}

TEST_F(VirusEngineTest, AMissingLibraryIsNoEngine)
{
    InstallSignatures();
    VirusEngine missing("libzelmor-no-such-engine.so.1");
    EXPECT_FALSE(missing.StartVirusEngine(folder, version));
    EXPECT_FALSE(missing.Loaded());
    EXPECT_NE(missing.LastError().find("libzelmor-no-such-engine"), std::string::npos);
}

TEST_F(VirusEngineTest, AListWithAHostileNameVerifiesNothing)
{
    InstallSignatures();
    ktXML_Document list = ListAvFolder(folder);
    list.FindElement("AV")->AddChild(ktXML_Element("..", std::string()));
    ASSERT_TRUE(list.Save(folder + kAvServerList));
    EXPECT_FALSE(Load());
}

} // namespace

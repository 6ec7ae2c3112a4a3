/*
 * Tests the signature update: CheckVirusUpdate decides whether an update is due or forced, and
 * UpdateVirusSignatures fetches the server's list and each file that differs, brings the signature
 * folder to the server's set and restarts the engine. The fixture starts the engine on the test
 * signatures plus an old database, and builds a server set in which one database changed, one is
 * new, one is gone and a subfolder holds a file that is no database. A scripted HTTP server
 * answers the requests in order; tests then check the requests, the folder, the log and the
 * registry values. The clock advances by tick at each reading, which lets a test make an update
 * run out of time.
 */
#include "ZelmorSrv/antivirus/SignatureUpdate.h"

#include "common/ktBase64.h"
#include "common/ktRegistryHelpers.h"
#include "message/HeldMail.h"
#include "message/cMessageQueue.h"
#include "tests/ZelmorSrv/antivirus/AntivirusTestSupport.h"
#include "tests/support/ScriptedHttpServer.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>

namespace {

using antivirus::CheckVirusUpdate;
using antivirus::UpdateVirusSignatures;

// Each pattern also sits in a sample file, so Finds shows which database is loaded: the old one
// before an update, the new one after it.
constexpr const char* kOldText = "ZELMOR-HARMLESS-OLD-PATTERN-51b2";
constexpr const char* kNewText = "ZELMOR-HARMLESS-NEW-PATTERN-9e07";

// A minimal HTTP/1.0 success reply whose length is the body's; for the body "abc" it says
// "Content-Length: 3".
std::string Reply(const std::string& body)
{
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Files are served base64-encoded, so Dat sends each server file through this.
std::string Base64(std::string_view bytes)
{
    std::string text;
    CBase64Coding().Encode(bytes, text);
    return text;
}

class SignatureUpdateTest : public AntivirusFolderTest {
protected:
    void SetUp() override
    {
        AntivirusFolderTest::SetUp();
        // The last argument 1 overwrites any value already set; TearDown removes the variable
        // again so it does not leak into later tests.
        setenv("ZELMOR_MACHINE_DIR", machine.Path().c_str(), 1);
        settings.Enable_Antivirus = kAntivirusIntegrated;
        // In use: the test signatures and an old database the server drops.
        WriteTestSignatures(av);
        // old.ndb is not in the server's set, so a successful update must remove it and the failed
        // ones must keep it.
        WriteTextFile(av + "/old.ndb", SignatureDatabase("Zelmor.Old", kOldText));
        SaveListOfFolder();
        ASSERT_TRUE(engine.StartVirusEngine(folder, settings.AV_Current_Version)) << engine.LastError();
        WriteTextFile(folder + "sample-test.txt", kTestVirusText);
        WriteTextFile(folder + "sample-old.txt", kOldText);
        WriteTextFile(folder + "sample-new.txt", kNewText);

        // The server's set: the test database changed, a new one, and a new
        // subfolder with a file that is no database.
        std::filesystem::create_directories(server.Path() / "AV" / "sub");
        // test.ndb gains an extra signature, so its bytes and CRC differ from the file in use and
        // it counts as changed.
        serverFiles = {{"AV/test.ndb", TestSignatureDatabase() + SignatureDatabase("Zelmor.Extra", "EXTRA-TEXT-1")},
                       {"AV/new.ndb", SignatureDatabase("Zelmor.New", kNewText)},
                       {"AV/sub/notes.txt", "notes on the signatures\n"}};
        for (const auto& [path, bytes] : serverFiles)
            WriteTextFile((server.Path() / path).string(), bytes);
        // The list is made by the same listing function used on the test folder, from a path with
        // a trailing slash, so its entries read "AV/..." just as the folder's own listing does.
        serverList = ListAvFolder(server.Path().string() + "/").ToText();
    }
    void TearDown() override { unsetenv("ZELMOR_MACHINE_DIR"); }

    // A fresh server per call means each case starts with only its own scripts and an empty record
    // of requests; the settings are pointed at its host and port.
    void Serve(std::vector<HttpScript> scripts)
    {
        http = std::make_unique<ScriptedHttpServer>(std::move(scripts));
        settings.AV_Update_Server = http->HostPort();
    }
    // map::at throws for a path that is not in the server set, so a mistyped name fails the test
    // instead of serving nothing.
    std::string Dat(const std::string& path) { return Reply(Base64(serverFiles.at(path))); }

    // What the engine finds in a sample now.
    std::string Finds(const std::string& sample)
    {
        const platform::VirusScanOutcome outcome = ScanFileForViruses(engine, folder + sample);
        return outcome.kind == platform::VirusScanOutcome::Kind::Failed ? "<none>" : outcome.text;
    }

    std::vector<std::string> RequestLines() const
    {
        std::vector<std::string> lines;
        for (const std::string& request : http->Requests())
            lines.push_back(request.substr(0, request.find("\r\n")));
        return lines;
    }

    TempDir machine;
    TempDir server;
    std::map<std::string, std::string> serverFiles;
    std::string serverList;
    Zelmor_Configuration settings;
    VirusEngine engine;
    // With tick left at 0 every reading returns this same time, so the stored Last_Update can be
    // compared exactly.
    std::time_t clock = 1'700'000'000;
    std::time_t tick = 0; // added to the clock at every reading
    cMessageQueue queue;
    HeldMail held;
    // The clock callback adds tick at each reading: with tick 100, three readings return the start
    // plus 100, 200 and 300.
    AntivirusContext avc{{settings, log, nullptr, [this] { return clock += tick; }, queue, held}, engine};
    std::unique_ptr<ScriptedHttpServer> http;
};

TEST_F(SignatureUpdateTest, NewChangedAndRemovedFilesAreBroughtInAndTheEngineRestarts)
{
    // Only the list and the three new or changed files are scripted, in the order the requests are
    // expected below; old.ndb is removed without any fetch.
    Serve({{Reply(serverList)}, {Dat("AV/new.ndb")}, {Dat("AV/test.ndb")}, {Dat("AV/sub/notes.txt")}});
    // The listing of the set in use before the update, which must be saved as org.xml.
    const std::string before = ListAvFolder(folder).ToText();
    // The third argument true makes the update run here without the check waiting until it is due.
    CheckVirusUpdate(avc, 0, true);

    const std::string get = "GET http://" + http->HostPort() + "/";
    EXPECT_EQ(RequestLines(),
              (std::vector<std::string>{get + "chkavlist2.xml HTTP/1.0", get + "updates2/AV/new.ndb.dat HTTP/1.0",
                                        get + "updates2/AV/test.ndb.dat HTTP/1.0",
                                        get + "updates2/AV/sub/notes.txt.dat HTTP/1.0"}));
    // The update left no stray files: the removed database is gone, every server file matches byte
    // for byte, and the list is saved as the one in use.
    EXPECT_FALSE(std::filesystem::exists(av + "/old.ndb"));
    for (const auto& [path, bytes] : serverFiles)
        EXPECT_EQ(ReadTextFile(folder + path), bytes) << path;
    EXPECT_EQ(ReadTextFile(folder + "chkavlist2.xml"), serverList);
    EXPECT_EQ(ReadTextFile(folder + "org.xml"), before);
    EXPECT_FALSE(std::filesystem::exists(folder + "AVupdate"));
    // del.xml lists what went out and new.xml what came in; the changed test.ndb appears in both,
    // as removed and added again.
    ktXML_Document removed;
    ktXML_Document added;
    ASSERT_TRUE(removed.Load(folder + "del.xml"));
    ASSERT_TRUE(added.Load(folder + "new.xml"));
    EXPECT_NE(removed.FindElement("AV/old.ndb"), nullptr);
    EXPECT_NE(removed.FindElement("AV/test.ndb"), nullptr);
    EXPECT_NE(added.FindElement("AV/test.ndb"), nullptr);
    EXPECT_NE(added.FindElement("AV/new.ndb"), nullptr);
    EXPECT_NE(added.FindElement("AV/sub/notes.txt"), nullptr);

    // The engine runs on the new set.
    EXPECT_TRUE(engine.Started());
    EXPECT_TRUE(Finds("sample-test.txt").starts_with(kTestVirusName));
    EXPECT_TRUE(Finds("sample-new.txt").starts_with("Zelmor.New"));
    // The old pattern now gives empty text: the scan ran and matched nothing, since old.ndb is no
    // longer loaded.
    EXPECT_EQ(Finds("sample-old.txt"), "");
    EXPECT_TRUE(log.Logged("Now using libclamav ")) << log.lines.back();
    EXPECT_TRUE(log.Logged("Removing old AV file AV/old.ndb"));
    EXPECT_TRUE(log.Logged("Downloading new AV file AV/sub/notes.txt"));
    EXPECT_TRUE(log.Logged("AV/sub/notes.txt is no signature database; it is kept but not loaded."));
    // With tick 0 the clock is still at its start, so Last_Update must equal that value exactly.
    EXPECT_EQ(GetRegDWORD(kConfigurationKey, "Antivirus", "Last_Update", 0), static_cast<std::uint32_t>(clock));
    EXPECT_EQ(GetRegString(kConfigurationKey, "Antivirus", "AV_Current_Version", ""), settings.AV_Current_Version);

    // A fresh process verifies and loads the new set.
    VirusEngine fresh;
    std::string version;
    EXPECT_TRUE(fresh.LoadVirusEngine(folder, version)) << fresh.LastError();
}

TEST_F(SignatureUpdateTest, AFailedUpdateKeepsTheSetInUse)
{
    const std::string corrupt = Reply(Base64("not the listed bytes"));
    // The header promises 5000 bytes but only four are sent before the connection is reset, so the
    // fetch ends short.
    const HttpScript cut{"HTTP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\nQUJD", HttpScript::End::Reset};
    // A list naming one file under AV; the names given below would lead out of the folder, be
    // hidden, or carry backslashes, and must be refused.
    const auto hostileList = [&](const std::string& name) {
        return HttpScript{Reply("<Zelmor_AV_Files><AV><" + name + ">1</" + name + "></AV></Zelmor_AV_Files>")};
    };
    // A database whose bytes match the listed CRC but that the engine does not load.
    const std::string broken = "this is no signature\n";
    // The CRC is computed with zlib over the exact bytes served and written as a signed 32-bit
    // number, so the download passes its check and only the engine's load can fail.
    const std::string brokenList =
        "<Zelmor_AV_Files><AV><test.ndb>" +
        std::to_string(static_cast<std::int32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(broken.data()), static_cast<uInt>(broken.size())))) +
        "</test.ndb></AV></Zelmor_AV_Files>";
    // answer is the value UpdateVirusSignatures must return for the case, and logged a part of a
    // line that must appear in the log.
    struct Case {
        const char* name;
        std::vector<HttpScript> scripts;
        std::time_t tick;
        bool answer;
        const char* logged;
    };
    // "out of time" uses the corrupt download's scripts but a tick of 100 seconds per reading, so
    // the clock passes the update's limit before it finishes.
    const std::vector<Case> cases = {
        {"corrupt download", {{Reply(serverList)}, {corrupt}}, 0, true, "does not match its CRC"},
        {"interrupted download", {HttpScript{Reply(serverList)}, cut}, 0, true, "failed - retrying later"},
        {"hostile name ..", {hostileList("..")}, 0, false, "refused"},
        {"hostile hidden name", {hostileList(".hidden")}, 0, false, "refused"},
        {"hostile name with a backslash", {hostileList("x\\..\\..\\evil")}, 0, false, "refused"},
        {"no list", {{Reply("<html>not found</html>")}}, 0, false, "refused"},
        {"server error", {{"HTTP/1.0 404 Not Found\r\n\r\n"}}, 0, false, "could not be fetched"},
        {"out of time", {{Reply(serverList)}, {corrupt}}, 100, false, "ran out of time"},
        {"a set that does not load",
         {{Reply(brokenList)}, {Reply(Base64(broken))}},
         0,
         false,
         "The new virus signature set could not be loaded"},
        {"an empty list",
         {{Reply("<Zelmor_AV_Files><AV></AV></Zelmor_AV_Files>")}},
         0,
         false,
         "names no signature database"},
        {"a list of no database",
         {{Reply("<Zelmor_AV_Files><AV><notes.txt>1</notes.txt></AV></Zelmor_AV_Files>")}},
         0,
         false,
         "names no signature database"},
    };
    // Snapshots of the set in use and its list; every case must leave both exactly as they are.
    const std::string inUse = ListAvFolder(folder).ToText();
    const std::string listInUse = ReadTextFile(folder + "chkavlist2.xml");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the log per case makes Logged see only this case's lines; the last line is
        // printed if the expected one is missing.
        log.lines.clear();
        tick = c.tick;
        Serve(c.scripts);
        EXPECT_EQ(UpdateVirusSignatures(avc), c.answer);
        EXPECT_TRUE(log.Logged(c.logged)) << log.lines.back();
        // Whatever failed, the folder, the list in use and the running engine are unchanged, and
        // the old database still finds its pattern.
        EXPECT_EQ(ListAvFolder(folder).ToText(), inUse);
        EXPECT_EQ(ReadTextFile(folder + "chkavlist2.xml"), listInUse);
        EXPECT_FALSE(std::filesystem::exists(folder + "AVupdate"));
        EXPECT_TRUE(engine.Started());
        EXPECT_TRUE(Finds("sample-old.txt").starts_with("Zelmor.Old"));
    }
}

// A fetch that failed is logged with what failed, not only that it did.
TEST_F(SignatureUpdateTest, AFailedFetchIsLoggedWithItsReason)
{
    const HttpScript cut{"HTTP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\nQUJD", HttpScript::End::Reset};
    struct Case {
        const char* name;
        std::vector<HttpScript> scripts;
        // The host and port are known only once Serve has started the server, so the expected line
        // holds a placeholder that is filled in later.
        std::string line; // "{server}" stands for the update server
    };
    const std::vector<Case> cases = {
        {"the list",
         {{"HTTP/1.0 404 Not Found\r\n\r\n"}},
         "The list of virus signature files could not be fetched from {server}: the reply's status is not a success."},
        {"a file",
         {HttpScript{Reply(serverList)}, cut, cut},
         "failed - retrying later: the connection ended before the reply was complete"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.lines.clear();
        Serve(c.scripts);
        UpdateVirusSignatures(avc);
        std::string expected = c.line;
        if (const std::size_t at = expected.find("{server}"); at != std::string::npos)
            expected.replace(at, std::string("{server}").size(), http->HostPort());
        // The whole log line must match exactly, not just contain the reason.
        EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), expected), log.lines.end()) << log.lines.back();
    }
}

TEST_F(SignatureUpdateTest, TheUpdateRunsWhenDueOrForced)
{
    // The server answers 404, so every run makes one request and fails; the request count shows
    // whether the check ran at all.
    Serve({{"HTTP/1.0 404 Not Found\r\n\r\n"}});
    // Last_Update lies exactly one hour before the clock, so with the second argument 0 the hourly
    // update is not yet due.
    settings.Last_Update = clock - 3600; // hourly: due only once more than an hour has passed
    CheckVirusUpdate(avc, 0, false);
    EXPECT_TRUE(http->Requests().empty());

    CheckVirusUpdate(avc, 1, false);
    EXPECT_EQ(http->Requests().size(), 1u);
    // After the failure Last_Update is moved to 300 seconds past its old value: clock - 3600 + 300
    // = clock - 3300, so the next check comes five minutes on.
    EXPECT_EQ(settings.Last_Update, clock - 3300); // failed: the next check five minutes on

    settings.AV_Update = 1; // daily: a failed update is tried again five minutes on all the same
    CheckVirusUpdate(avc, 1, false);
    // For a daily update the same rule gives clock - 86400 + 300, so it is due again 300 seconds
    // from now.
    EXPECT_EQ(settings.Last_Update, clock - 86400 + 300);

    settings.Enable_Antivirus = kAntivirusOff;
    // With antivirus off, a forced check still fetches: the request count rises to 2.
    CheckVirusUpdate(avc, 1, true);
    EXPECT_EQ(http->Requests().size(), 2u);
}

TEST_F(SignatureUpdateTest, TheUpdateHasASourceOrSaysOnceThatItHasNone)
{
    // No server: a due update says why nothing happens, once.
    CheckVirusUpdate(avc, 0, true);
    CheckVirusUpdate(avc, 1, false);
    const auto saysNoSource = [](const std::string& line) {
        return line.find("nor a signature folder (AV_Database_Folder) is set") != std::string::npos;
    };
    EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(), saysNoSource), 1)
        << ::testing::PrintToString(log.lines);
    // Having no update source leaves the running engine as it was.
    EXPECT_TRUE(engine.Started());

    // A database folder: the program that keeps it updates it, not the service.
    Serve({{Reply(serverList)}});
    // With a database folder set, even a forced check makes no request to the server that is now
    // running, and says nothing about a missing source.
    settings.AV_Database_Folder = av;
    log.lines.clear();
    CheckVirusUpdate(avc, 1, true);
    EXPECT_TRUE(http->Requests().empty());
    EXPECT_FALSE(log.Logged("nor a signature folder")) << ::testing::PrintToString(log.lines);
}

} // namespace

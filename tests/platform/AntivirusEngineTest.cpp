/*
 * Tests AntivirusEngine against the system's scanning library, whose version text must start with
 * "libclamav ". Each test has its own TempDir, and WriteTestSignatures puts the signatures there.
 * The cases cover loading signatures once per engine and the Clean, Infected and Failed outcomes
 * for ordinary, oversized, nested, encrypted and damaged input. They also cover each engine's
 * private temporary folder under /dev/shm and its removal, a full temporary folder, and a library
 * that cannot be opened. Outcomes are checked by kind and by how their text starts.
 */
#include "platform/antivirus/AntivirusEngine.h"

#include "tests/support/FullTemporaryFolder.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSignatures.h"
#include "tests/support/TestZip.h"

#include <gtest/gtest.h>

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

using platform::AntivirusEngine;
using platform::AntivirusFailure;
using Kind = platform::VirusScanOutcome::Kind;

namespace {

class AntivirusEngineTest : public testing::Test {
protected:
    // Path of a file in this test's own folder.
    std::string Path(const std::string& name) const { return (dir.Path() / name).string(); }
    // A new engine of the system's library; fails the test when there is none.
    static std::unique_ptr<AntivirusEngine> Open()
    {
        // With no argument Open takes the system's library; the last test passes a library name
        // instead.
        auto opened = AntivirusEngine::Open();
        EXPECT_TRUE(opened) << opened.error().text;
        // On failure the expectation above has already failed; callers stop through ASSERT_NE on
        // the null result.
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
    // The version text also carries the signature count once signatures are loaded, as the check
    // of ", 1 signatures" below shows.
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
    // An empty file has nothing to match, and that counts as Clean, not as Failed.
    EXPECT_EQ(engine->ScanFile(Path("empty.txt")).kind, Kind::Clean);
    // The file is kMostScannedFromMemory bytes of 'x' plus a space, the pattern and a newline.
    // That is just past the memory limit, so the library reads the file itself and must still find
    // the pattern at the end.
    WriteTextFile(Path("large.txt"),
                  std::string(AntivirusEngine::kMostScannedFromMemory, 'x') + " " + kTestVirusText + "\n");
    EXPECT_EQ(engine->ScanFile(Path("large.txt")).kind, Kind::Infected);
}

TEST_F(AntivirusEngineTest, AFolderWithoutDatabasesOrADamagedOneLoadsNothing)
{
    struct Case {
        const char* what;
        // Each case only describes the folder's content; the loop below opens a new engine for it.
        const char* database; // written as broken.ndb; nullptr: an empty folder
    };
    const Case cases[] = {
        {"no database", nullptr},
        {"a damaged database", "not:a signature\n"},
    };
    // The cases share one folder: the first leaves it empty and the second adds broken.ndb. Each
    // failure must name the folder in its text and leave SignaturesLoaded false.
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
    // A second load on the same engine fails with a fixed text, and the signatures from the first
    // load stay usable.
    const platform::AntivirusStatus again = engine->LoadSignatures(dir.Path().string());
    EXPECT_EQ(again.code, AntivirusFailure::Signatures);
    EXPECT_EQ(again.text, "signatures are already loaded");
    EXPECT_TRUE(engine->SignaturesLoaded());
}

TEST_F(AntivirusEngineTest, EachEngineUnpacksIntoAPrivateFolderOnMemoryThatGoesWithIt)
{
    struct statfs shm {};
    // TMPFS_MAGIC from linux/magic.h marks a memory-backed file system; on anything else the test
    // is skipped.
    if (::statfs("/dev/shm", &shm) != 0 || shm.f_type != TMPFS_MAGIC)
        GTEST_SKIP() << "no memory-backed /dev/shm here";
    // The run folder is then this test's folder, on disk: the engine takes /dev/shm.
    setenv("ZELMOR_MACHINE_DIR", dir.Path().c_str(), 1);
    // The signatures live in the disk folder, while the engine's temporary folder is expected
    // under /dev/shm.
    WriteTestSignatures(dir.Path().string());
    // The pattern only shows once the mail part is decoded (a soft line
    // break splits it), which the library does in a temporary file.
    const std::string pattern = kTestVirusText;
    // The quoted-printable soft break "=\r\n" after the first 10 characters splits the pattern, so
    // it matches only in the decoded part.
    WriteTextFile(Path("mail.eml"), "From: a@b.example\r\nMIME-Version: 1.0\r\n"
                                    "Content-Type: multipart/mixed; boundary=\"x\"\r\n\r\n--x\r\n"
                                    "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
                                        pattern.substr(0, 10) + "=\r\n" + pattern.substr(10) + "\r\n--x--\r\n");

    auto engine = Open();
    auto other = Open();
    // Unset right after both engines are open; the checks below rely on the folder having been
    // chosen at Open.
    unsetenv("ZELMOR_MACHINE_DIR");
    ASSERT_NE(engine, nullptr);
    ASSERT_NE(other, nullptr);
    const std::string folder = engine->TemporaryFolder();
    ASSERT_TRUE(folder.starts_with("/dev/shm/")) << folder;
    // Two engines opened with the same settings must still get different folders.
    EXPECT_NE(other->TemporaryFolder(), folder);
    struct stat about {};
    ASSERT_EQ(::stat(folder.c_str(), &about), 0);
    // Only the owner may read, write or enter the folder.
    EXPECT_EQ(about.st_mode & 0777U, 0700U);

    ASSERT_TRUE(engine->LoadSignatures(dir.Path().string()));
    EXPECT_EQ(engine->ScanFile(Path("mail.eml")).kind, Kind::Infected);
    // After the scan the decoded files are gone again, but the folder stays as long as its engine
    // lives.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    engine.reset();
    // Destroying one engine removes only its own folder; the other engine's folder remains.
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_TRUE(std::filesystem::exists(other->TemporaryFolder()));
}

// The test pattern in the member "in.txt" of a zip packed by LZMA (written by
// Python's zipfile).
const std::string kLzmaZipWithPattern = [] {
    const char* hex = "504b03043f0002000e004486905d6b96ab66370000002400000006000000696e2e747874090405005d000080"
                      "00002d1145ba52997aadea18255a83f74a00c88adca24bb774eb42437e4c0be4bd0a1185c34e3d1ad7ffffb9"
                      "e18000504b01023f033f0002000e004486905d6b96ab66370000002400000006000000000000000000000080"
                      "0100000000696e2e747874504b05060000000001000100340000005b0000000000";
    std::string bytes;
    // Each pair of hex digits becomes one byte; the loop stops at the terminating zero, so an odd
    // last digit would be dropped.
    for (const char* digit = hex; digit[0] != '\0' && digit[1] != '\0'; digit += 2)
        bytes.push_back(static_cast<char>(std::stoi(std::string(digit, 2), nullptr, 16)));
    return bytes;
}();

// A file past a limit of the engine, or a zip it cannot look into fully, is
// no clean file: the library names the limit, and a pattern beyond it is not
// looked for. Ordinary mail stays clean (the library's other heuristic alerts
// stay off).
TEST_F(AntivirusEngineTest, AFilePastALimitIsInfectedUnderTheLimitsNameAndOrdinaryMailStaysClean)
{
    using platform::AntivirusEngine;
    const std::string pattern = std::string("found: ") + kTestVirusText;
    std::vector<ZipMember> many;
    // i runs from 0 to kMaxFiles inclusive, so many holds kMaxFiles + 1 members before last.txt.
    // With a limit of 3 that is file0 to file3, then last.txt as the fifth member, past the limit.
    for (unsigned i = 0; i <= AntivirusEngine::kMaxFiles; ++i)
        many.push_back({"file" + std::to_string(i) + ".txt", "member " + std::to_string(i)});
    many.push_back({"last.txt", pattern});
    // A PE header whose sections are missing.
    const std::string brokenExecutable = std::string("MZ") + std::string(58, '\x90') + std::string("\x80\0\0\0", 4) +
                                         std::string(64, '\0') + std::string("PE\0\0\x4c\x01", 6) +
                                         std::string(300, '\xff');
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> write;
        Kind kind;
        // starts_with("") holds for any text, so for the Clean cases only the kind is checked.
        std::string name; // what the reported name starts with
    };
    const Case cases[] = {
        {"a file past the size limit",
         [](const std::string& path) {
             WriteTextFile(path, "x");
             // Grows the one-byte file to kMaxFileSize + 1 bytes without writing them, one byte
             // past the size limit.
             std::filesystem::resize_file(path, AntivirusEngine::kMaxFileSize + 1);
         },
         Kind::Infected, "Heuristics.Limits.Exceeded.MaxFileSize"},
        {"zips nested past the recursion limit, the pattern at the bottom",
         [&](const std::string& path) {
             // The nesting is kMaxRecursion + 8 levels deep, well past the limit, so the pattern
             // at the bottom is never reached and the limit's name is reported instead.
             WriteTextFile(path, MailWithParts({{"application/zip", NestedZip("bottom.txt", pattern,
                                                                              AntivirusEngine::kMaxRecursion + 8)}}));
         },
         Kind::Infected, "Heuristics.Limits.Exceeded.MaxRecursion"},
        {"more members than the file limit, the pattern in the last",
         [&](const std::string& path) {
             WriteTextFile(path, MailWithParts({{"application/zip", ZipOf(many)}}));
         },
         Kind::Infected, "Heuristics.Limits.Exceeded.MaxFiles"},
        {"zips nested within the limits, the pattern at the bottom",
         [&](const std::string& path) {
             // Four levels stay within the limits, so the pattern itself is found and reported
             // under the test signature's name.
             WriteTextFile(path, MailWithParts({{"application/zip", NestedZip("bottom.txt", pattern, 4)}}));
         },
         Kind::Infected, kTestVirusName},
        {"a plain text mail",
         [](const std::string& path) {
             // A URL and a number in plain text must not set off any alert.
             WriteTextFile(path,
                           "From: a@outside.example\r\nSubject: hello\r\n\r\nSee http://www.example.com/ at 10.\r\n");
         },
         Kind::Clean, ""},
        {"an HTML mail with links",
         [](const std::string& path) {
             WriteTextFile(
                 path, MailWithParts({{"text/plain", "the agenda"},
                                      {"text/html", "<html><body><p>The <a href=\"https://www.example.com/agenda\">"
                                                    "agenda</a>, <a href=\"http://192.0.2.7/files\">files</a> and "
                                                    "<a href=\"https://www.example.org/\">https://www.example.org/</a>"
                                                    "</p></body></html>"}}));
         },
         Kind::Clean, ""},
        {"a mail with a zip attachment",
         [](const std::string& path) {
             WriteTextFile(path, MailWithParts({{"text/plain", "the figures"},
                                                {"application/zip", ZipOf({{"report.txt", std::string(20000, 'r')},
                                                                           {"data.csv", "a,b,c\n1,2,3\n"}})}}));
         },
         Kind::Clean, ""},
        {"a mail with a zip attachment that has bytes after its end record",
         [](const std::string& path) {
             // Line breaks after the zip's end record must not make the attachment count as
             // damaged.
             WriteTextFile(path, MailWithParts({{"application/zip",
                                                 ZipOf({{"report.txt", std::string(20000, 'r')}}) + "\r\n\r\n"}}));
         },
         Kind::Clean, ""},
        // Zips the library does not look into fully, the pattern inside: a
        // pattern of its own is no clean result.
        {"a mail with an encrypted zip attachment",
         [&](const std::string& path) {
             WriteTextFile(path,
                           MailWithParts({{"application/zip", ZipOf({{"secret.txt", pattern}}, ZipForm::Encrypted)}}));
         },
         Kind::Infected, "Heuristics.Encrypted.Zip"},
        {"a zip whose member is in the Zip64 form",
         [&](const std::string& path) {
             // Written as a bare zip file, not inside a mail.
             WriteTextFile(path, ZipOf({{"in.txt", pattern}}, ZipForm::Zip64));
         },
         Kind::Infected, kTestVirusName},
        {"a zip in a zip, its member past the size limit",
         [&](const std::string& path) {
             const std::string inner = ZipOf({{"zeros.bin", pattern, AntivirusEngine::kMaxFileSize + 1}});
             // The size limit also applies to a member of a zip nested in another zip.
             WriteTextFile(path, MailWithParts({{"application/zip", ZipOf({{"inner.zip", inner}})}}));
         },
         Kind::Infected, "Heuristics.Limits.Exceeded.MaxFileSize"},
        {"a zip whose member is packed by LZMA, which only libarchive unpacks",
         [&](const std::string& path) { WriteTextFile(path, kLzmaZipWithPattern); }, Kind::Infected, kTestVirusName},
        {"a zip without its end record",
         [&](const std::string& path) {
             // With its end record removed the zip can still be read, and the pattern inside it is
             // found.
             WriteTextFile(path, MailWithParts({{"application/zip", WithoutEndRecord(ZipOf({{"in.txt", pattern}}))}}));
         },
         Kind::Infected, kTestVirusName},
        {"a zip without its end record, its member clean",
         [&](const std::string& path) {
             // Even with a clean member, a zip without its end record is no clean result: it is
             // reported as Infected under its own unscannable name.
             WriteTextFile(path, MailWithParts({{"application/zip", WithoutEndRecord(ZipOf({{"in.txt", "clean"}}))}}));
         },
         Kind::Infected, "Zelmor.Unscannable.BrokenZip"},
        {"a mail with a broken executable",
         [&](const std::string& path) {
             // In brokenExecutable, "MZ" and 58 bytes fill offsets 0 to 59. The four bytes at
             // offset 60 hold 0x80 (128 little-endian), and 64 zero bytes then put "PE\0\0" at
             // offset 128. Even with no sections after it, the outcome must be Clean.
             WriteTextFile(path, MailWithParts({{"application/octet-stream", brokenExecutable}}));
         },
         Kind::Clean, ""},
    };
    // One engine serves all cases, and each case writes over the same "scanned" file.
    WriteTestSignatures(dir.Path().string());
    auto engine = Open();
    ASSERT_NE(engine, nullptr);
    ASSERT_TRUE(engine->LoadSignatures(dir.Path().string()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Path("scanned");
        c.write(path);
        const platform::VirusScanOutcome outcome = engine->ScanFile(path);
        EXPECT_EQ(outcome.kind, c.kind) << outcome.text;
        EXPECT_TRUE(outcome.text.starts_with(c.name)) << outcome.text;
    }
}

// Where the temporary folder has no room, the library drops mail parts it
// cannot write and reports what is left as clean: such a scan is a failure.
TEST_F(AntivirusEngineTest, AFullTemporaryFolderIsNoCleanScan)
{
    // The signatures go into the test folder, so they stay readable while the engine's temporary
    // folder has no room.
    WriteTestSignatures(dir.Path().string());
    // The pattern shows only in decoded parts, which the library writes to
    // temporary files.
    const std::string pattern = std::string("found: ") + kTestVirusText;
    // The third mail has no attachment at all, yet it must fail too: with no room, no scan of a
    // mail counts as clean.
    const std::string mails[] = {
        MailWithParts({{"text/plain", "see the file"}, {"application/zip", ZipOf({{"in.txt", pattern}})}}),
        MailWithParts({{"text/plain", "see the file"}, {"application/octet-stream", pattern}}),
        MailWithParts({{"text/plain", "nothing here"}}),
    };
    const FullTemporaryFolder full(Path("full"));
    // Unavailable is empty when the full folder could be set up; otherwise its text is the reason
    // for skipping.
    if (!full.Unavailable().empty())
        GTEST_SKIP() << full.Unavailable();
    // The engine opened while this is set takes its temporary folder inside the full one.
    setenv("ZELMOR_MACHINE_DIR", Path("full").c_str(), 1);
    auto engine = Open();
    unsetenv("ZELMOR_MACHINE_DIR");
    ASSERT_NE(engine, nullptr);
    ASSERT_TRUE(engine->LoadSignatures(dir.Path().string()));
    for (const std::string& mail : mails) {
        WriteTextFile(Path("mail.eml"), mail);
        const platform::VirusScanOutcome outcome = engine->ScanFile(Path("mail.eml"));
        EXPECT_EQ(outcome.kind, Kind::Failed) << outcome.text;
        // The failure text must name the temporary folder as the cause.
        EXPECT_NE(outcome.text.find("temporary folder"), std::string::npos) << outcome.text;
    }
}

TEST_F(AntivirusEngineTest, AMissingLibraryIsNoEngine)
{
    // A library name that cannot be loaded gives no engine: the error has code Library and its
    // text names the file.
    const platform::AntivirusStatus missing = AntivirusEngine::Open("libzelmor-no-such-engine.so.1").error();
    EXPECT_EQ(missing.code, AntivirusFailure::Library);
    EXPECT_NE(missing.text.find("libzelmor-no-such-engine.so.1"), std::string::npos) << missing.text;
}

} // namespace

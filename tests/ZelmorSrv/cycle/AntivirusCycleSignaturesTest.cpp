// Rows of the whole-cycle table (AntivirusCycleTable.h) for where the engine's
// signatures come from: the list of "AV", a signature update, and a database
// folder that another program keeps.

#include "common/ktBase64.h"
#include "tests/ZelmorSrv/cycle/AntivirusCycleTable.h"

#include <zlib.h>

namespace {

// A second pattern with a name of its own. A mail that carries it shows whether the engine loaded
// the database that holds it.
constexpr const char* kDailyText = "ZELMOR-HARMLESS-DAILY-PATTERN-2c64";
constexpr const char* kDailyName = "Zelmor.Test.Daily";
// Bytes that the engine does not load as a database.
constexpr const char* kBrokenDatabase = "this is no signature\n";

// The headers follow InfectedMail but with their own subject and Message-ID, and `text` comes
// after "See here: " in the body.
std::string MailWith(const std::string& text)
{
    return "From: Sender <sender@outside.example>\r\nTo: user@corp.example\r\nSubject: report\r\n"
           "Message-ID: <daily@outside.example>\r\n\r\nSee here: " +
           text + "\r\n";
}

std::string Reply(const std::string& body)
{
    // Content-Length is the byte count of `body`, so the reply ends exactly where the body ends.
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// An update server whose list names test.ndb with `bytes`, and serves it.
std::vector<HttpScript> UpdateOf(const std::string& bytes)
{
    // zlib's crc32 of the whole database, cast to a signed 32-bit value. A CRC above 2^31
    // therefore goes into the list as a negative decimal number.
    const auto crc = static_cast<std::int32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    std::string base64;
    // The update server holds two scripted replies: first the list that names test.ndb with that
    // CRC, then the database itself in base64.
    CBase64Coding().Encode(bytes, base64);
    return {{Reply("<Zelmor_AV_Files><AV><test.ndb>" + std::to_string(crc) + "</test.ndb></AV></Zelmor_AV_Files>")},
            {Reply(base64)}};
}

// The database folder that freshclam would keep, in the program folder.
std::string DatabaseFolder(AntivirusCycleFixture& t)
{
    // Folder() ends with "/", so this gives "<program folder>clamav" with no separator added.
    return t.Folder() + "clamav";
}

// Every row that has a second cycle drops a fresh mail in `between`, because the first cycle has
// already taken the first mail out of the queue.
const AntivirusCycleCase kSignatureRows[] = {
    {.name = "BrokenUpdateKeepsTheWorkingSet",
     .setUp = [](AntivirusCycleFixture& t) { t.InstallSignatures(); },
     .first = MailFate::Wrapped,
     .firstLog = "Virus found: Zelmor.Test.Pattern",
     .between =
         [](AntivirusCycleFixture& t) {
             // The broken bytes carry their own correct CRC, so the list matches the file but the
             // engine cannot load it. The second cycle must still wrap the mail with the old set.
             t.ServeUpdates(UpdateOf(kBrokenDatabase));
             t.DropIntoPickup(AntivirusCycleFixture::InfectedMail());
         },
     .second = MailFate::Wrapped,
     .secondLog = "The new virus signature set could not be loaded"},
    {.name = "EmptyListKeepsTheWorkingSet",
     .setUp = [](AntivirusCycleFixture& t) { t.InstallSignatures(); },
     .first = MailFate::Wrapped,
     .firstLog = "Virus found: Zelmor.Test.Pattern",
     .between =
         [](AntivirusCycleFixture& t) {
             // An AV element with no file in it.
             t.ServeUpdates({{Reply("<Zelmor_AV_Files><AV></AV></Zelmor_AV_Files>")}});
             t.DropIntoPickup(AntivirusCycleFixture::InfectedMail());
         },
     .second = MailFate::Wrapped,
     .secondLog = "names no signature database"},
    // Not listed, not loaded: its pattern passes as clean; the listed set works.
    {.name = "UnlistedDatabaseIsNotLoaded",
     .setUp =
         [](AntivirusCycleFixture& t) {
             t.InstallSignatures();
             // These two files are written after InstallSignatures has saved the list, so neither
             // is named in it. The daily mail then gets "No virus found."
             WriteTestSignatures(t.AvFolder(), "unlisted.ndb");
             WriteTextFile(t.AvFolder() + "/daily.ndb", SignatureDatabase(kDailyName, kDailyText));
         },
     .first = MailFate::Wrapped,
     .firstLog = "Virus found: Zelmor.Test.Pattern",
     .between = [](AntivirusCycleFixture& t) { t.DropIntoPickup(MailWith(kDailyText)); },
     .second = MailFate::Delivered,
     .secondLog = "No virus found."},
    {.name = "HiddenBackupDoesNotStopTheEngine",
     .setUp =
         [](AntivirusCycleFixture& t) {
             t.InstallSignatures();
             // A hidden, backup-named copy written after the list is saved. The first cycle must
             // still find the test pattern.
             WriteTestSignatures(t.AvFolder(), ".test.ndb.swp");
         },
     .first = MailFate::Wrapped,
     .firstLog = "Virus found: Zelmor.Test.Pattern"},
    {.name = "SubfolderDatabaseIsLoaded",
     .setUp =
         [](AntivirusCycleFixture& t) {
             std::filesystem::create_directories(t.AvFolder() + "/daily");
             WriteTextFile(t.AvFolder() + "/daily/daily.ndb", SignatureDatabase(kDailyName, kDailyText));
             // The subfolder database is written before the list is saved, so the list made from
             // the folder includes daily/daily.ndb.
             t.InstallSignatures();
         },
     .first = MailFate::Wrapped,
     .firstLog = "Virus found: Zelmor.Test.Daily",
     .mail = MailWith(kDailyText)},
    {.name = "DatabaseFolderChangedDuringOperation",
     .setUp =
         [](AntivirusCycleFixture& t) {
             std::filesystem::create_directories(DatabaseFolder(t));
             WriteTestSignatures(DatabaseFolder(t), "main.ndb");
             WriteTextFile(DatabaseFolder(t) + "/freshclam.dat", "freshclam's own state");
             // The engine reads this outside folder in place of AV, and no list is saved for it.
             // The folder holds one database and a state file that is not a database.
             t.cycle.AV_Database_Folder = DatabaseFolder(t);
         },
     .first = MailFate::Wrapped,
     .firstLog = "Virus found: Zelmor.Test.Pattern",
     .between =
         [](AntivirusCycleFixture& t) {
             // No list is written here. The second cycle finding the daily pattern shows the
             // folder is read again.
             WriteTextFile(DatabaseFolder(t) + "/daily.ndb", SignatureDatabase(kDailyName, kDailyText));
             t.DropIntoPickup(MailWith(kDailyText));
         },
     .second = MailFate::Wrapped,
     .secondLog = "Virus found: Zelmor.Test.Daily"},
};

// Rows that end in mail held unscanned in the queue: no set works.
const AntivirusCycleCase kHeldRows[] = {
    {.name = "FirstSetThatDoesNotLoadHoldsMail",
     .setUp =
         [](AntivirusCycleFixture& t) {
             // The only database is broken but listed, so there is no working set to fall back on.
             WriteTextFile(t.AvFolder() + "/test.ndb", kBrokenDatabase);
             t.SaveListOfAvFolder();
         },
     .first = MailFate::Held,
     .firstLog = "test.ndb could not be loaded"},
    {.name = "DatabaseFolderWithoutDatabasesHoldsMail",
     .setUp =
         [](AntivirusCycleFixture& t) {
             // The state file is the folder's only content.
             std::filesystem::create_directories(DatabaseFolder(t));
             WriteTextFile(DatabaseFolder(t) + "/freshclam.dat", "freshclam's own state");
             t.cycle.AV_Database_Folder = DatabaseFolder(t);
         },
     .first = MailFate::Held,
     .firstLog = "holds no signature database"},
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Signatures, AntivirusCycleTest, ::testing::ValuesIn(kSignatureRows), AntivirusCycleCaseName);
// Both tables run through the same parameterised test under different prefixes, so rows with the
// same name do not clash.
INSTANTIATE_TEST_SUITE_P(SignaturesHeld, AntivirusCycleTest, ::testing::ValuesIn(kHeldRows), AntivirusCycleCaseName);

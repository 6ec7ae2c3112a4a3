// Rows of the whole-cycle table (AntivirusCycleTable.h) for the engine's
// limits: a mail past them, or with an archive the engine cannot look into
// fully, is handled as infected under the name of why, and a scan without
// room for its temporary files is no clean scan.

#include "tests/ZelmorSrv/cycle/AntivirusCycleTable.h"
#include "tests/support/TestZip.h"

#include "platform/antivirus/AntivirusEngine.h"

namespace {

// Zips nested deeper than the engine looks, the test pattern at the bottom.
std::string MailPastTheLimits()
{
    return MailWithParts({{"text/plain", "the files"},
                          {"application/zip", NestedZip("bottom.txt", std::string("found: ") + kTestVirusText,
                                                        platform::AntivirusEngine::kMaxRecursion + 8)}});
}

// The pattern in a zip attachment: found only once the library has written
// the member to a temporary file.
std::string InfectedZipMail()
{
    return MailWithParts({{"text/plain", "the files"},
                          {"application/zip", ZipOf({{"in.txt", std::string("found: ") + kTestVirusText}})}});
}

const AntivirusCycleCase kLimits[] = {
    {.name = "MailPastTheLimitsGoesOutWrappedUnderTheLimitsName",
     .setUp = [](AntivirusCycleFixture& t) { t.InstallSignatures(); },
     .first = MailFate::Wrapped,
     .firstLog = "Virus found: Heuristics.Limits.Exceeded.MaxRecursion",
     .mail = MailPastTheLimits()},
};

// A zip attachment of `zip`.
std::string MailWithZip(const std::string& zip)
{
    return MailWithParts({{"text/plain", "the files"}, {"application/zip", zip}});
}

// A member that holds the test pattern, after `zeros` zero bytes.
ZipMember Infected(std::uint64_t zeros = 0)
{
    return {.name = "in.txt", .content = std::string("found: ") + kTestVirusText, .zeros = zeros};
}

constexpr std::uint64_t kMebibyte = std::uint64_t{1} << 20;

void InstallSignatures(AntivirusCycleFixture& t)
{
    t.InstallSignatures();
}

// Zips the engine cannot look into fully, each with the pattern inside: no
// recipient gets one as a clean mail; with the default action the
// recipient gets the warning with the mail attached, under the name of why.
const AntivirusCycleCase kArchivesNotLookedInto[] = {
    {.name = "PlainZipIsFoundByItsPattern",
     .setUp = InstallSignatures,
     .first = MailFate::Wrapped,
     .firstLog = "Virus found: Zelmor.Test.Pattern",
     .mail = MailWithZip(ZipOf({Infected()})),
     .virus = kTestVirusName},
    {.name = "Zip64MemberGoesOutWrapped",
     .setUp = InstallSignatures,
     .first = MailFate::Wrapped,
     .firstLog = "Virus found: Zelmor.Test.Pattern",
     .mail = MailWithZip(ZipOf({Infected()}, ZipForm::Zip64)),
     .virus = kTestVirusName},
    // The directory names the member's size first.
    {.name = "Zip64BombGoesOutWrapped",
     .setUp = InstallSignatures,
     .first = MailFate::Wrapped,
     .firstLog = "Virus found: Heuristics.Limits.Exceeded.MaxFileSize",
     .mail = MailWithZip(ZipOf({Infected(300 * kMebibyte)}, ZipForm::Zip64)),
     .virus = "Heuristics.Limits.Exceeded.MaxFileSize"},
    {.name = "MemberPastTheFileSizeLimitGoesOutWrapped",
     .setUp = InstallSignatures,
     .first = MailFate::Wrapped,
     .firstLog = "Virus found: Heuristics.Limits.Exceeded.MaxFileSize",
     .mail = MailWithZip(ZipOf({Infected(100 * kMebibyte)})),
     .virus = "Heuristics.Limits.Exceeded.MaxFileSize"},
    {.name = "ZipWithoutItsEndRecordGoesOutWrapped",
     .setUp = InstallSignatures,
     .first = MailFate::Wrapped,
     .firstLog = "Virus found: Zelmor.Unscannable.BrokenZip",
     .mail = MailWithZip(WithoutEndRecord(ZipOf({{.name = "in.txt", .content = "clean"}}))),
     .virus = "Zelmor.Unscannable.BrokenZip"},
    {.name = "PasswordProtectedZipGoesOutWrapped",
     .setUp = InstallSignatures,
     .first = MailFate::Wrapped,
     .firstLog = "Virus found: Heuristics.Encrypted.Zip",
     .mail = MailWithZip(ZipOf({Infected()}, ZipForm::Encrypted)),
     .virus = "Heuristics.Encrypted.Zip"},
};

// A full temporary folder: the mail was not scanned, so it stays queued
// until there is room.
const AntivirusCycleCase kFullTemporaryFolder[] = {
    {.name = "FullTemporaryFolderHoldsTheMailUntilThereIsRoom",
     .setUp =
         [](AntivirusCycleFixture& t) {
             t.InstallSignatures();
             t.MakeTemporaryFolderFull();
         },
     .first = MailFate::Held,
     .firstLog = "the temporary folder",
     .between = [](AntivirusCycleFixture& t) { t.EmptyTemporaryFolder(); },
     .second = MailFate::Wrapped,
     .secondLog = "Virus found: Zelmor.Test.Pattern",
     .mail = InfectedZipMail()},
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Limits, AntivirusCycleTest, ::testing::ValuesIn(kLimits), AntivirusCycleCaseName);
INSTANTIATE_TEST_SUITE_P(ArchivesNotLookedInto, AntivirusCycleTest, ::testing::ValuesIn(kArchivesNotLookedInto),
                         AntivirusCycleCaseName);
INSTANTIATE_TEST_SUITE_P(FullTemporaryFolder, AntivirusCycleTest, ::testing::ValuesIn(kFullTemporaryFolder),
                         AntivirusCycleCaseName);

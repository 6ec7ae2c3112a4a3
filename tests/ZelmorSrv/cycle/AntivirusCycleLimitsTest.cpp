// Rows of the whole-cycle table (AntivirusCycleTable.h) for the engine's
// limits: a mail past them is handled as infected under the limit's name,
// and a scan without room for its temporary files is no clean scan.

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
INSTANTIATE_TEST_SUITE_P(FullTemporaryFolder, AntivirusCycleTest, ::testing::ValuesIn(kFullTemporaryFolder),
                         AntivirusCycleCaseName);

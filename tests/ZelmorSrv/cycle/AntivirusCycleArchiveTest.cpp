// The archive in whole cycles with the virus check: an archive folder that
// cannot take the copy never holds the mail back, and the log says the mail
// went on without an archive copy (never that a later cycle archives it).

#include "tests/ZelmorSrv/cycle/AntivirusCycleTable.h"

#include <gmock/gmock.h>

namespace {

// The archive folder lies below a file, so neither the folder nor the copy
// can be made (whoever runs the test).
void ArchiveBelowAFile(AntivirusCycleFixture& t)
{
    t.InstallSignatures();
    WriteTextFile(t.Folder() + "not-a-folder", "a file\r\n");
    t.cycle.ArchiveMode = 1;
    t.cycle.ArchiveFolder = t.Folder() + "not-a-folder/archive";
    t.cycle.Enable_Eventlog = true;
}

const AntivirusCycleCase kArchiveRows[] = {
    {.name = "CleanMailWithoutArchiveCopyIsDelivered",
     .setUp = ArchiveBelowAFile,
     .first = MailFate::Delivered,
     .firstLog = "- it goes on to delivery without an archive copy.",
     .mail = AntivirusCycleFixture::CleanMail()},
    {.name = "InfectedMailWithoutArchiveCopyGoesOutWrapped",
     .setUp = ArchiveBelowAFile,
     .first = MailFate::Wrapped,
     .firstLog = "- it goes on to delivery without an archive copy."},
};

using AntivirusCycleArchiveTest = AntivirusCycleFixture;

// The warning event names the mail and why, once, and no cycle after the
// delivery claims an archive copy that was never made.
TEST_F(AntivirusCycleArchiveTest, AFailedCopyIsAWarningEventNamingTheMail)
{
    ArchiveBelowAFile(*this);
    DropIntoPickup(CleanMail());
    RunCycle();
    ASSERT_EQ(Delivered().size(), 1U) << ::testing::PrintToString(cycle.log);
    using ::testing::AllOf;
    using ::testing::ElementsAre;
    using ::testing::HasSubstr;
    EXPECT_THAT(cycle.warnings,
                ElementsAre(AllOf(HasSubstr("(subject \"hello"), HasSubstr(Folder() + "not-a-folder/archive"),
                                  HasSubstr("Not a directory"), HasSubstr("without an archive copy"))));
    RunCycle();
    EXPECT_THAT(cycle.warnings, ElementsAre());
    EXPECT_FALSE(cycle.Logged("archived in the next mail cycle"));
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Archive, AntivirusCycleTest, ::testing::ValuesIn(kArchiveRows), AntivirusCycleCaseName);

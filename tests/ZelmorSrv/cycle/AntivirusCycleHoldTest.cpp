// Rows of the whole-cycle table (AntivirusCycleTable.h) for mail the virus
// check could not finish: it stays queued, reaches no one, and goes on once
// the cause is gone; and the warning and the postmaster's notification that
// come once per change.

#include "tests/ZelmorSrv/cycle/AntivirusCycleTable.h"

#include <gmock/gmock.h>

namespace {

namespace fs = std::filesystem;

// A directory where a rewrite keeps the old file, beside every message file:
// the wrap of the infected mail cannot begin.
void BlockRewrites(AntivirusCycleFixture& t)
{
    for (const fs::directory_entry& entry : fs::directory_iterator(t.Folder()))
        if (entry.path().extension() == ".msg")
            fs::create_directory(entry.path().string() + ".old");
}

void UnblockRewrites(AntivirusCycleFixture& t)
{
    t.cycle.onLog = nullptr;
    for (const fs::directory_entry& entry : fs::directory_iterator(t.Folder()))
        if (entry.path().extension() == ".old" && entry.is_directory())
            fs::remove(entry.path());
}

const AntivirusCycleCase kHeldRows[] = {
    {.name = "NoSignaturesHoldTheMailUntilTheyCome",
     .first = MailFate::Held,
     .firstLog = "is held in the queue, undelivered, until it can be scanned",
     .between = [](AntivirusCycleFixture& t) { t.InstallSignatures(); },
     .second = MailFate::Wrapped,
     .secondLog = "Mail is scanned for viruses again"},
    {.name = "FailedWrapHoldsTheMailUntilItCanBeWrapped",
     .setUp =
         [](AntivirusCycleFixture& t) {
             t.InstallSignatures();
             t.cycle.onLog = [&t](const std::string& line) {
                 if (line.starts_with("Virus found: "))
                     BlockRewrites(t);
             };
         },
     .first = MailFate::Held,
     .firstLog = "could not be wrapped into its virus warning",
     .between = UnblockRewrites,
     .second = MailFate::Wrapped,
     .secondLog = "Virus found: Zelmor.Test.Pattern"},
    {.name = "SwitchingTheCheckOffReleasesTheHeldMail",
     .first = MailFate::Held,
     .between = [](AntivirusCycleFixture& t) { t.cycle.Enable_Antivirus = 0; },
     .second = MailFate::Delivered,
     .secondLog = "is delivered without a virus scan"},
};

INSTANTIATE_TEST_SUITE_P(Held, AntivirusCycleTest, ::testing::ValuesIn(kHeldRows), AntivirusCycleCaseName);

class AntivirusCycleHoldNoticeTest : public AntivirusCycleFixture {
protected:
    // Runs `cycles` cycles; the warnings they gave.
    std::vector<std::string> RunCycles(int cycles)
    {
        std::vector<std::string> warnings;
        for (int i = 0; i < cycles; ++i) {
            RunCycle();
            warnings.insert(warnings.end(), cycle.warnings.begin(), cycle.warnings.end());
        }
        return warnings;
    }
};

// Mail held over three cycles without signatures gives one warning and one
// notification; the signatures' arrival one more of each, and the mail goes
// out wrapped.
TEST_F(AntivirusCycleHoldNoticeTest, OneWarningAndOneNotificationPerChange)
{
    using ::testing::ElementsAre;
    using ::testing::HasSubstr;
    cycle.Enable_Eventlog = true;
    DropIntoPickup(InfectedMail());

    EXPECT_THAT(RunCycles(3), ElementsAre(HasSubstr("is held in the queue, undelivered")));
    EXPECT_TRUE(Delivered().empty());
    std::vector<ScriptedSmtpMail> notices = PostmasterMails();
    ASSERT_EQ(notices.size(), 1U);
    EXPECT_THAT(notices[0].data, HasSubstr("Zelmor holds incoming email that could not be scanned for viruses"));
    EXPECT_THAT(notices[0].data, HasSubstr("is held in the queue, undelivered"));

    InstallSignatures();
    EXPECT_THAT(RunCycles(2), ElementsAre(HasSubstr("Mail is scanned for viruses again")));
    ExpectFate(MailFate::Wrapped, 0);
    notices = PostmasterMails();
    ASSERT_EQ(notices.size(), 2U);
    EXPECT_THAT(notices[1].data, HasSubstr("Mail is scanned for viruses again"));
}

} // namespace

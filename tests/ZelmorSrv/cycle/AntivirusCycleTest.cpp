// The whole-cycle table of the virus check (AntivirusCycleTable.h) and its
// rows for an engine that works.

#include "tests/ZelmorSrv/cycle/AntivirusCycleTable.h"

#include "common/ktFormat.h"

#include <gmock/gmock.h>

TEST_P(AntivirusCycleTest, MailMeetsItsFate)
{
    // The row's setUp runs before the skip check, so a setUp can itself mark the case skipped and
    // end it here.
    const AntivirusCycleCase& c = GetParam();
    if (c.setUp)
        c.setUp(*this);
    if (IsSkipped())
        return;
    // A row that leaves mail empty drops the infected default; only rows naming their own mail
    // send anything else.
    DropIntoPickup(c.mail.empty() ? InfectedMail() : c.mail);

    RunCycle();
    // The second argument counts deliveries before this cycle, none for the first.
    ExpectFate(c.first, 0);
    if (!c.firstLog.empty()) {
        EXPECT_TRUE(cycle.Logged(c.firstLog)) << c.firstLog << " not in " << ::testing::PrintToString(cycle.log);
    }
    if (!c.virus.empty()) {
        using ::testing::HasSubstr;
        const std::vector<ScriptedSmtpMail> mails = Delivered();
        ASSERT_FALSE(mails.empty());
        // The last delivered mail is taken as the warning, and it must name the virus right after
        // the virus-type text; the stats file must hold the name behind an opening quote.
        const std::string named = FormatResourceString(TextId::VirusType) + c.virus;
        EXPECT_NE(mails.back().data.find(named), std::string::npos) << "the warning lacks " << named;
        EXPECT_THAT(ReadTextFile(Folder() + "mailstats.csv"), HasSubstr("\"" + c.virus));
    }
    if (!c.between)
        return;

    // Counted before between runs, so the second fate is judged only on what the second cycle
    // delivers.
    const std::size_t delivered = Delivered().size();
    c.between(*this);
    RunCycle();
    ExpectFate(c.second, delivered);
    if (!c.secondLog.empty()) {
        EXPECT_TRUE(cycle.Logged(c.secondLog)) << c.secondLog << " not in " << ::testing::PrintToString(cycle.log);
    }
}

namespace {

// Every row installs the signatures; the three infected rows differ only in AV_Deliver_or_Divert,
// left as it is, 0 or 3, and expect Wrapped, Diverted and Deleted.
const AntivirusCycleCase kWorkingEngine[] = {
    {.name = "CleanMailGoesOutAsItCame",
     .setUp = [](AntivirusCycleFixture& t) { t.InstallSignatures(); },
     .first = MailFate::Delivered,
     .firstLog = "No virus found.",
     .mail = AntivirusCycleFixture::CleanMail()},
    {.name = "InfectedMailGoesOutWrapped",
     .setUp = [](AntivirusCycleFixture& t) { t.InstallSignatures(); },
     .first = MailFate::Wrapped,
     .firstLog = "Virus found: Zelmor.Test.Pattern"},
    {.name = "InfectedMailDivertedToTheOperator",
     .setUp =
         [](AntivirusCycleFixture& t) {
             t.InstallSignatures();
             t.cycle.AV_Deliver_or_Divert = 0;
         },
     .first = MailFate::Diverted,
     .firstLog = "Virus found: Zelmor.Test.Pattern"},
    {.name = "InfectedMailDeleted",
     .setUp =
         [](AntivirusCycleFixture& t) {
             t.InstallSignatures();
             t.cycle.AV_Deliver_or_Divert = 3;
         },
     .first = MailFate::Deleted,
     .firstLog = "Virus found: Zelmor.Test.Pattern"},
};

} // namespace

INSTANTIATE_TEST_SUITE_P(WorkingEngine, AntivirusCycleTest, ::testing::ValuesIn(kWorkingEngine),
                         AntivirusCycleCaseName);

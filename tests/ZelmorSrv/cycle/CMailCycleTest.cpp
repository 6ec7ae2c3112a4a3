#include "tests/ZelmorSrv/cycle/CycleTestSupport.h"

#include "ZelmorSrv/antivirus/AvFileList.h"
#include "common/ktException.h"
#include "message/cMessage.h"
#include "tests/support/ProgramFolderForTest.h"
#include "tests/support/TestSignatures.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace {

// A cycle whose retrieval, checks and delivery record their calls.
class StepCycle : public RecordingCycle {
public:
    using RecordingCycle::RecordingCycle;

    void DownloadAccount(POP3_IMAP_Properties& account) override { steps.push_back("fetch " + account.Username); }
    void CheckSpam() override
    {
        steps.emplace_back("checks");
        if (failChecks)
            throw std::runtime_error("scanner broke");
    }
    void DeliverQueue() override { steps.push_back("deliver " + std::to_string(m_Queue.size())); }

    std::vector<std::string> steps;
    bool failChecks = false;
};

class CMailCycleTest : public CycleTest {
protected:
    void SetUp() override
    {
        CycleTest::SetUp();
        for (int delay : {1, 2, 3, 4, 5, 6}) {
            POP3_IMAP_Properties account;
            account.Server = "pop.example";
            account.Username = "every" + std::to_string(delay);
            account.Schedule_delay = delay;
            steps.Accounts.push_back(account);
        }
    }

    StepCycle steps{[this] { return m_Now; }};
};

TEST_F(CMailCycleTest, FirstCycleFetchesEveryAccountThenTheDelayDecides)
{
    steps.RunMailCycle(0);
    EXPECT_EQ(steps.steps, (std::vector<std::string>{"fetch every1", "fetch every2", "fetch every3", "fetch every4",
                                                     "fetch every5", "fetch every6", "checks", "deliver 0"}));
    // A fresh installation has no records yet, which is no warning.
    EXPECT_EQ(steps.log, (std::vector<std::string>{"Mail Retrieval triggered"}));
    EXPECT_FALSE(steps.m_bCycleRunning);

    steps.m_nCycleCounter = 5; // the next cycle runs with 6
    steps.steps.clear();
    steps.RunMailCycle(0);
    EXPECT_EQ(steps.steps, (std::vector<std::string>{"fetch every1", "fetch every2", "fetch every3", "fetch every6",
                                                     "checks", "deliver 0"}));

    steps.steps.clear();
    steps.RunMailCycle(1); // no retrieval, the rest as usual
    EXPECT_EQ(steps.steps, (std::vector<std::string>{"checks", "deliver 0"}));
}

TEST_F(CMailCycleTest, NoAccountsIsLoggedAndQueuedMailIsStillCheckedAndDelivered)
{
    steps.Accounts.clear();
    steps.m_DownloadedUids = {{"pop.gone!x!1", m_Now, false}};
    steps.SaveDownloadedUids();
    auto queued = std::make_unique<cMessage>();
    queued->AddData("Subject: waiting\r\n\r\nx\r\n");
    queued->Flush();
    steps.m_Queue.push_back(*queued);
    steps.SaveMessageQueue();
    steps.ClearMessageQueue();

    steps.RunMailCycle(0);
    EXPECT_EQ(steps.log.back(), "Mail retrieval failed, reason: No POP3 or IMAP Hosts defined - please configure "
                                "Zelmor first!");
    EXPECT_EQ(steps.steps, (std::vector<std::string>{"checks", "deliver 1"}));
    // The records of a deleted account are pruned, and nothing stays in memory.
    steps.LoadDownloadedUids();
    EXPECT_TRUE(steps.m_DownloadedUids.empty());
    EXPECT_TRUE(steps.m_Queue.empty());
}

TEST_F(CMailCycleTest, MailIsNotDeliveredWhenTheChecksFailed)
{
    steps.failChecks = true;
    steps.RunMailCycle(0);
    EXPECT_EQ(steps.log.back(), "Mail retrieval failed, reason: Unknown Error");
    EXPECT_THAT(steps.steps, ::testing::Not(::testing::Contains("deliver 0")));
    EXPECT_FALSE(steps.m_bCycleRunning);
}

// Hooks that record their calls among the steps of a cycle; a dial
// succeeds as told.
class FramingHooks : public CycleHooks {
public:
    explicit FramingHooks(std::vector<std::string>& steps) : m_Steps(steps) {}
    bool DialUpForCycle() override
    {
        m_Steps.emplace_back("dial");
        return dialWorks;
    }
    void HangUpAfterCycle() override { m_Steps.emplace_back("hang up"); }
    void CycleHook() override { m_Steps.emplace_back("hook"); }
    bool dialWorks = true;

private:
    std::vector<std::string>& m_Steps;
};

// A cycle whose retrieval and delivery record their calls, run with the
// hooks it is given.
class FramedCycle : public CycleOnOwnSettings {
public:
    FramedCycle(TimeSource now, CycleHooks& hooks, std::vector<std::string>& steps)
        : CycleOnOwnSettings(std::move(now), hooks), m_Steps(steps)
    {
    }
    void WriteLogLine(const std::string&) override {}
    void DownloadAccount(POP3_IMAP_Properties&) override { m_Steps.emplace_back("fetch"); }
    void DeliverQueue() override { m_Steps.emplace_back("deliver"); }

private:
    std::vector<std::string>& m_Steps;
};

// The host's hooks frame the cycle: the dial before its work (a failed dial
// ends it at once, before the queue is touched), the hang-up after delivery,
// and the hook after the queue is loaded and after the address cache is saved.
TEST_F(CMailCycleTest, TheHostsHooksFrameTheCycle)
{
    const struct {
        const char* what;
        bool useDialup;
        bool dialWorks;
        std::vector<std::string> steps;
    } cases[] = {
        {"no dial-up", false, true, {"hook", "fetch", "deliver", "hook"}},
        {"dialled", true, true, {"dial", "hook", "fetch", "deliver", "hang up", "hook"}},
        {"the dial failed", true, false, {"dial"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(m_Dir.Path() / "Messages.tmp");
        std::vector<std::string> taken;
        FramingHooks hooks(taken);
        hooks.dialWorks = c.dialWorks;
        FramedCycle framed([this] { return m_Now; }, hooks, taken);
        framed.Use_Dialup = c.useDialup;
        framed.Accounts.emplace_back();
        framed.RunMailCycle(0);
        EXPECT_EQ(taken, c.steps);
        EXPECT_FALSE(framed.m_bCycleRunning);
        EXPECT_EQ(std::filesystem::exists(m_Dir.Path() / "Messages.tmp"), c.dialWorks);
    }
}

TEST_F(CMailCycleTest, RulesFileFailureIsLoggedAndMailedOncePerLoad)
{
    steps.enable = true; // customer rules on, but no rules.txt
    steps.RunMailCycle(0);
    EXPECT_TRUE(steps.RulesFileErrorNotified);
    ASSERT_EQ(steps.log.size(), 2U);
    const std::string error = steps.log[1];
    EXPECT_THAT(error, ::testing::HasSubstr("rules.txt"));
    EXPECT_EQ(steps.steps.back(), "deliver 1"); // the notification
    steps.log.clear();
    steps.RunMailCycle(0); // logged again, but the notification went once: it is still the only one queued
    EXPECT_EQ(steps.log, (std::vector<std::string>{"Loading 1 untransferred Messages from temporary storage",
                                                   "Mail Retrieval triggered", error}));
    EXPECT_EQ(steps.steps.back(), "deliver 1");
}

// The integrated engine chosen, but it cannot start (no signatures): the
// cycle logs that once per change of state, and that the mail is held, and
// then goes on, as a warning event only when the event log is wanted.
TEST_F(CMailCycleTest, AnEngineThatCannotStartIsWarnedOncePerChangeAndAsAnEventWhenWanted)
{
    const TempDir machine; // the engine's version is stored in the registry
    setenv("ZELMOR_MACHINE_DIR", machine.Path().c_str(), 1);
    const std::string warning = "WARNING: The virus check uses the integrated antivirus engine";
    for (const bool eventlog : {true, false}) {
        SCOPED_TRACE(eventlog);
        const TempDir folder;
        const ProgramFolderForTest programFolder(folder.Path().string() + "/");
        RecordingCycle avCycle{[this] { return m_Now; }};
        avCycle.Enable_Antivirus = kAntivirusIntegrated;
        avCycle.Enable_Eventlog = eventlog;
        std::filesystem::create_directories(folder.Path() / "AV");
        cMessage mail;
        Feed(mail, "Subject: waiting\r\n\r\nx\r\n");
        avCycle.m_Queue.push_back(mail);
        const auto warnings = [&] {
            return std::count_if(avCycle.log.begin(), avCycle.log.end(),
                                 [&](const std::string& line) { return line.starts_with(warning); });
        };
        // The check of one cycle: nothing is held at its start.
        const auto check = [&] {
            avCycle.m_HeldMail.Clear();
            avCycle.CheckVirus();
        };

        check();
        check();
        EXPECT_EQ(warnings(), 1);
        ASSERT_EQ(avCycle.warnings.size(), eventlog ? 1U : 0U);
        if (eventlog) {
            EXPECT_TRUE(avCycle.warnings[0].starts_with("WARNING: Mail that could not be scanned for viruses is held"))
                << avCycle.warnings[0];
        }

        // It starts: said once, and the held mail goes on (an event).
        WriteTestSignatures((folder.Path() / "AV").string());
        ASSERT_TRUE(ListAvFolder(avCycle.ProgramFolder()).Save(avCycle.ProgramFolder() + kAvServerList));
        check();
        EXPECT_TRUE(avCycle.Logged("The antivirus engine works again"));
        EXPECT_EQ(avCycle.warnings.size(), eventlog ? 2U : 0U);

        // It fails again while a new mail waits: warned again.
        std::filesystem::remove(folder.Path() / "AV" / "test.ndb");
        avCycle.m_VirusEngine.StopVirusEngine();
        cMessage newMail;
        Feed(newMail, "Subject: new\r\n\r\ny\r\n");
        avCycle.m_Queue.push_back(newMail);
        check();
        EXPECT_EQ(warnings(), 2);
        EXPECT_EQ(avCycle.warnings.size(), eventlog ? 3U : 0U);
    }
    unsetenv("ZELMOR_MACHINE_DIR");
}

} // namespace

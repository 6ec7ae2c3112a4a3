// Whole mail cycles against a scripted SMTP server: a check that fails on one
// mail holds only that mail, and an installation without accounts (mail from
// the pickup folder only) still gets its customer rules and sender
// replacements.

#include "ZelmorSrv/antivirus/AvFileList.h"
#include "common/ktException.h"
#include "tests/ZelmorSrv/cycle/CycleTestSupport.h"
#include "tests/support/ScriptedSmtpServer.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSignatures.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <stdexcept>

namespace {

// A cycle whose log sink and clock can be made to fail: `onLog` sees each log
// line before it is recorded (RecordingCycle), `onClock` each reading of the
// clock; either may throw.
class FaultyCycle : public RecordingCycle {
public:
    explicit FaultyCycle(const std::time_t& now)
        : RecordingCycle([this, &now] {
              if (onClock)
                  onClock();
              return now;
          })
    {
    }

    std::function<void()> onClock;
};

class HeldMailCycleTest : public MessageTest {
protected:
    void SetUp() override
    {
        MessageTest::SetUp();
        setenv("ZELMOR_MACHINE_DIR", machine.Path().c_str(), 1); // the engine's version goes to the registry
        DeliverToLoopback(cycle, static_cast<int>(server.Port()));
    }

    void TearDown() override
    {
        unsetenv("ZELMOR_MACHINE_DIR");
        MessageTest::TearDown();
    }

    static std::string Mail(int n)
    {
        return "From: Sender <sender@outside.example>\r\nTo: user@corp.example\r\nSubject: mail " + std::to_string(n) +
               "\r\nMessage-ID: <" + std::to_string(n) + "@outside.example>\r\n\r\nBody of mail " + std::to_string(n) +
               "\r\n";
    }

    // Queues mails 1 to 3 into the queue file, as a cycle finds them; their
    // file names.
    std::vector<std::string> QueueThreeMails()
    {
        std::vector<std::string> names;
        for (int n = 1; n <= 3; ++n) {
            cMessage message;
            Feed(message, Mail(n));
            cycle.m_Queue.push_back(message);
            names.push_back(message.GetFileName());
        }
        cycle.SaveMessageQueue();
        cycle.ClearMessageQueue();
        return names;
    }

    // The subjects of the mails the server took in the connection `index`.
    std::vector<std::string> SubjectsTaken(std::size_t index) const
    {
        const std::vector<ScriptedSmtpSession> sessions = server.Sessions(index + 1);
        std::vector<std::string> subjects;
        if (sessions.size() <= index)
            return subjects;
        for (const ScriptedSmtpMail& mail : sessions[index].mails) {
            const std::size_t at = mail.data.find("Subject: ");
            subjects.push_back(mail.data.substr(at + 9, mail.data.find('\r', at) - at - 9));
        }
        return subjects;
    }

    // The file names the queue file holds.
    std::vector<std::string> StillQueued()
    {
        cycle.LoadMessageQueue();
        std::vector<std::string> names;
        for (const auto& message : QueuedMessages(cycle.m_Queue))
            names.push_back(message->GetFileName());
        cycle.ClearMessageQueue();
        return names;
    }

public:
    // The program folder, which holds the message files.
    std::filesystem::path Folder() const { return m_Dir.Path(); }

    TempDir machine;
    ScriptedSmtpServer server;
    FaultyCycle cycle{m_Now};
};

// One check that fails on one mail: how it is switched on, made to fail on
// the mail (its file name given) and mended, and what shows that the mail
// was checked once it was delivered.
struct FailingCheck {
    std::string check;
    std::function<void(HeldMailCycleTest&)> setUp;
    std::function<void(HeldMailCycleTest&, const std::string& name)> fail;
    std::function<void(HeldMailCycleTest&, const std::string& name)> mend;
    std::function<void(HeldMailCycleTest&, const std::string& name, const ScriptedSmtpMail& delivered)> checked;
};

const FailingCheck kFailingChecks[] = {
    {"spam check",
     [](HeldMailCycleTest& t) {
         t.cycle.Enable_Antispam = true;
         t.cycle.Whitelist.Sender = {"outside.example"};
     },
     // A directory where the rewrite keeps the old file: the whitelist header
     // cannot be written (ktException).
     [](HeldMailCycleTest& t, const std::string& name) {
         std::filesystem::create_directory(t.Folder() / (name + ".old"));
     },
     [](HeldMailCycleTest& t, const std::string& name) { std::filesystem::remove(t.Folder() / (name + ".old")); },
     [](HeldMailCycleTest&, const std::string&, const ScriptedSmtpMail& delivered) {
         EXPECT_THAT(delivered.data, ::testing::HasSubstr("X-ZELMOR-SPAMCHECK: Whitelisted"));
     }},
    {"virus check",
     [](HeldMailCycleTest& t) {
         t.cycle.Enable_Antivirus = kAntivirusIntegrated;
         std::filesystem::create_directories(t.Folder() / "AV");
         WriteTestSignatures((t.Folder() / "AV").string());
         ASSERT_TRUE(ListAvFolder(t.cycle.ProgramFolder()).Save(t.cycle.ProgramFolder() + kAvServerList));
     },
     // The line about the second mail cannot be written (ktException).
     [](HeldMailCycleTest& t, const std::string&) {
         t.cycle.onLog = [&t](const std::string& line) {
             if (line.find("email 2...") != std::string::npos) {
                 t.cycle.onLog = nullptr;
                 throw ktException("log file full");
             }
         };
     },
     [](HeldMailCycleTest& t, const std::string&) { t.cycle.onLog = nullptr; },
     [](HeldMailCycleTest& t, const std::string&, const ScriptedSmtpMail&) {
         EXPECT_TRUE(t.cycle.Logged("No virus found.")) << ::testing::PrintToString(t.cycle.log);
     }},
    {"archive",
     [](HeldMailCycleTest& t) {
         t.cycle.ArchiveMode = 1;
         t.cycle.ArchiveFolder = (t.Folder() / "archive").string();
     },
     // The clock cannot be read for the second mail the archive takes
     // (std::exception).
     [](HeldMailCycleTest& t, const std::string&) {
         t.cycle.onLog = [&t](const std::string& line) {
             if (!line.starts_with("Archiving"))
                 return;
             t.cycle.onClock = [&t, readings = 0]() mutable {
                 if (++readings == 2) {
                     t.cycle.onClock = nullptr;
                     throw std::runtime_error("clock unreadable");
                 }
             };
         };
     },
     [](HeldMailCycleTest& t, const std::string&) {
         t.cycle.onLog = nullptr;
         t.cycle.onClock = nullptr;
     },
     [](HeldMailCycleTest& t, std::string name, const ScriptedSmtpMail&) {
         name.replace(name.find(".msg"), 4, ".eml");
         EXPECT_TRUE(std::filesystem::exists(t.Folder() / "archive" / name));
     }},
};

void PrintTo(const FailingCheck& c, std::ostream* out)
{
    *out << c.check;
}

class FailingCheckTest : public HeldMailCycleTest, public ::testing::WithParamInterface<FailingCheck> {};

// The check fails on the second of three mails: the other two are checked
// and delivered, the second stays queued (the queue file names it) with the
// mail and the check in the log, and the next cycle, the cause gone, checks
// and delivers it.
TEST_P(FailingCheckTest, HoldsOnlyItsMailUntilTheNextCycle)
{
    const FailingCheck& c = GetParam();
    c.setUp(*this);
    const std::vector<std::string> names = QueueThreeMails();
    c.fail(*this, names[1]);

    cycle.RunMailCycle(0);
    EXPECT_EQ(SubjectsTaken(0), (std::vector<std::string>{"mail 1", "mail 3"}));
    EXPECT_EQ(StillQueued(), std::vector<std::string>{names[1]});
    EXPECT_TRUE(cycle.Logged("The " + c.check + " failed for mail " + names[1] + " (subject \"mail 2"))
        << ::testing::PrintToString(cycle.log);

    c.mend(*this, names[1]);
    cycle.log.clear();
    cycle.RunMailCycle(0);
    EXPECT_EQ(SubjectsTaken(1), std::vector<std::string>{"mail 2"});
    EXPECT_TRUE(StillQueued().empty());
    const std::vector<ScriptedSmtpSession> sessions = server.Sessions(2);
    ASSERT_EQ(sessions.size(), 2U);
    ASSERT_EQ(sessions[1].mails.size(), 1U);
    c.checked(*this, names[1], sessions[1].mails[0]);
}

INSTANTIATE_TEST_SUITE_P(EachCheck, FailingCheckTest, ::testing::ValuesIn(kFailingChecks),
                         [](const ::testing::TestParamInfo<FailingCheck>& param) {
                             std::string name = param.param.check;
                             std::erase(name, ' ');
                             return name;
                         });

// Mail from the pickup folder alone, no account: the customer rules send it
// to the target of its sender's entry, and the sender replacement, whose entry
// has capitals, rebuilds its From header.
TEST_F(HeldMailCycleTest, PickupOnlyInstallationGetsCustomerRulesAndSenderReplacement)
{
    cycle.enable = true;
    WriteTextFile(m_Dir.Path() / "rules.txt", "@shop.example;sales-team@corp.example\r\n");
    WriteTextFile(m_Dir.Path() / "replacements.csv", "Newsletter@Shop.Example,Shop News\r\n");
    std::filesystem::create_directory(m_Dir.Path() / "pickup");
    WriteTextFile(m_Dir.Path() / "pickup" / "offer.eml",
                  "From: News <newsletter@shop.example>\r\nTo: bob@corp.example\r\nSubject: offer\r\n\r\nBuy!\r\n");

    cycle.RunMailCycle(0);
    EXPECT_TRUE(cycle.Logged("No POP3 or IMAP Hosts defined"));
    const std::vector<ScriptedSmtpSession> sessions = server.Sessions(1);
    ASSERT_EQ(sessions.size(), 1U);
    ASSERT_EQ(sessions[0].mails.size(), 1U);
    const ScriptedSmtpMail& mail = sessions[0].mails[0];
    EXPECT_THAT(mail.recipients, ::testing::ElementsAre(::testing::HasSubstr("<sales-team@corp.example>")));
    EXPECT_THAT(mail.data,
                ::testing::HasSubstr("From: Shop News (Newsletter@Shop.Example) <newsletter@shop.example>\r\n"));
    EXPECT_THAT(mail.data, ::testing::Not(::testing::HasSubstr("From: News <")));
    EXPECT_TRUE(StillQueued().empty());
}

} // namespace

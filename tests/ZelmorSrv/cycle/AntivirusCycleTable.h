#pragma once
// Whole mail cycles with the real engine: a mail dropped into the pickup
// folder, the virus check with a signature set the test writes, and a
// scripted SMTP server as the company server. Each row of the table sets up
// how the engine and its folders stand, runs a cycle, and states what became
// of the mail (delivered as it was, delivered wrapped into the warning,
// diverted, deleted or held in the queue), a line the log must hold and the
// name of what was found;
// a row may change something and run the next cycle as it really follows.
//
// The table is one parameterised test (AntivirusCycleTest.cpp); files that
// add rows instantiate it with rows of their own.

#include "ZelmorSrv/antivirus/AvFileList.h"
#include "tests/ZelmorSrv/cycle/CycleTestSupport.h"
#include "tests/support/FullTemporaryFolder.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/ScriptedSmtpServer.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSignatures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

inline constexpr const char* kCycleVirusOperator = "virus-operator@corp.example";

// What a cycle did with the mail.
enum class MailFate {
    Delivered, // reached the server as it was (clean)
    Wrapped,   // reached its recipient wrapped into the virus warning
    Diverted,  // reached only the virus operator, wrapped
    Deleted,   // reached no one and is no longer queued
    Held,      // reached no one and is still queued
};

inline const char* FateName(MailFate fate)
{
    switch (fate) {
    case MailFate::Delivered:
        return "delivered";
    case MailFate::Wrapped:
        return "wrapped";
    case MailFate::Diverted:
        return "diverted";
    case MailFate::Deleted:
        return "deleted";
    case MailFate::Held:
        return "held";
    }
    return "?";
}

class AntivirusCycleFixture;

struct AntivirusCycleCase {
    std::string name{}; // letters and digits only (the test's name)
    // Before the first cycle: the engine's folders and settings (the mail is
    // infected unless `mail` says otherwise).
    std::function<void(AntivirusCycleFixture&)> setUp{};
    MailFate first = MailFate::Held;
    std::string firstLog{}; // a part of some log line of the first cycle ("" checks nothing)
    // Between the cycles (none: one cycle only).
    std::function<void(AntivirusCycleFixture&)> between{};
    MailFate second = MailFate::Held;
    std::string secondLog{};
    std::string mail{}; // "" = an infected mail (the test pattern in its body)
    // The name the first cycle finds the mail under ("" checks nothing): the
    // warning and the statistics file (mailstats.csv) must name it as well.
    std::string virus{};
};

inline void PrintTo(const AntivirusCycleCase& c, std::ostream* out)
{
    *out << c.name;
}

class AntivirusCycleFixture : public MessageTest {
public:
    static std::string InfectedMail()
    {
        return "From: Sender <sender@outside.example>\r\nTo: user@corp.example\r\nSubject: invoice\r\n"
               "Message-ID: <infected@outside.example>\r\n\r\nSee here: " +
               std::string(kTestVirusText) + "\r\n";
    }
    static std::string CleanMail()
    {
        return "From: Sender <sender@outside.example>\r\nTo: user@corp.example\r\nSubject: hello\r\n"
               "Message-ID: <clean@outside.example>\r\n\r\nNothing bad here.\r\n";
    }

    // The program folder (ends with "/") and its antivirus folder.
    std::string Folder() const { return cycle.ProgramFolder(); }
    std::string AvFolder() const { return Folder() + kAvFolder; }

    // Writes the test database into "AV" and a list that matches the folder.
    void InstallSignatures()
    {
        WriteTestSignatures(AvFolder());
        SaveListOfAvFolder();
    }
    void SaveListOfAvFolder() { ASSERT_TRUE(ListAvFolder(Folder()).Save(Folder() + kAvServerList)); }

    // Leaves the engine no room for its temporary files (the test skips
    // where it may not mount); EmptyTemporaryFolder gives it back.
    void MakeTemporaryFolderFull()
    {
        m_pFullTemporary = std::make_unique<FullTemporaryFolder>(m_Dir.Path().string() + "/full-tmp");
        if (!m_pFullTemporary->Unavailable().empty())
            GTEST_SKIP() << m_pFullTemporary->Unavailable();
    }
    void EmptyTemporaryFolder() { m_pFullTemporary.reset(); }

    void DropIntoPickup(const std::string& text)
    {
        std::filesystem::create_directories(Folder() + "pickup");
        WriteTextFile(Folder() + "pickup/mail" + std::to_string(++m_nDropped) + ".eml", text);
    }

    // Runs one cycle; the log of earlier cycles is dropped first.
    void RunCycle()
    {
        cycle.log.clear();
        cycle.warnings.clear();
        cycle.RunMailCycle(0);
    }

    // The mails the server took in every connection so far, without the
    // service's notifications to the postmaster.
    std::vector<ScriptedSmtpMail> Delivered() const { return Taken(false); }
    // The notifications to the postmaster the server took so far.
    std::vector<ScriptedSmtpMail> PostmasterMails() const { return Taken(true); }

    // How many mails the queue file holds.
    std::size_t QueuedCount()
    {
        cycle.LoadMessageQueue();
        const std::size_t count = cycle.m_Queue.size();
        cycle.ClearMessageQueue();
        return count;
    }

    // Checks that the mail met `fate` in the cycles so far; `delivered` is
    // the number of mails the server took before the cycle.
    void ExpectFate(MailFate fate, std::size_t delivered)
    {
        const std::vector<ScriptedSmtpMail> mails = Delivered();
        const std::string log = ::testing::PrintToString(cycle.log);
        switch (fate) {
        case MailFate::Held:
            EXPECT_EQ(mails.size(), delivered) << log;
            EXPECT_EQ(QueuedCount(), 1U) << log;
            return;
        case MailFate::Deleted:
            EXPECT_EQ(mails.size(), delivered) << log;
            EXPECT_EQ(QueuedCount(), 0U) << log;
            return;
        default:
            break;
        }
        ASSERT_EQ(mails.size(), delivered + 1) << log;
        EXPECT_EQ(QueuedCount(), 0U) << log;
        using ::testing::ElementsAre;
        using ::testing::HasSubstr;
        const ScriptedSmtpMail& mail = mails.back();
        const bool wrapped = mail.data.find(kVirusAttachmentName) != std::string::npos;
        switch (fate) {
        case MailFate::Delivered:
            EXPECT_FALSE(wrapped) << mail.data;
            EXPECT_THAT(mail.recipients, ElementsAre(HasSubstr("<user@corp.example>")));
            break;
        case MailFate::Wrapped:
            EXPECT_TRUE(wrapped) << mail.data;
            EXPECT_THAT(mail.recipients, ElementsAre(HasSubstr("<user@corp.example>")));
            break;
        case MailFate::Diverted:
            EXPECT_TRUE(wrapped) << mail.data;
            EXPECT_THAT(mail.recipients, ElementsAre(HasSubstr(std::string("<") + kCycleVirusOperator + ">")));
            break;
        default:
            break;
        }
    }

    // Serves `scripts` as the signature update server and makes it the
    // service's (an update is due in the next cycle).
    void ServeUpdates(std::vector<HttpScript> scripts)
    {
        updates = std::make_unique<ScriptedHttpServer>(std::move(scripts));
        cycle.AV_Update_Server = updates->HostPort();
    }

    TempDir machine;
    ScriptedSmtpServer server;
    std::unique_ptr<ScriptedHttpServer> updates;
    RecordingCycle cycle{[this] { return m_Now; }};

protected:
    void SetUp() override
    {
        MessageTest::SetUp();
        setenv("ZELMOR_MACHINE_DIR", machine.Path().c_str(), 1); // the engine's version goes to the registry
        DeliverToLoopback(cycle, static_cast<int>(server.Port()));
        cycle.Enable_Antivirus = kAntivirusIntegrated;
        cycle.Virus_Operator = kCycleVirusOperator;
        cycle.AV_Deliver_or_Divert = 1; // deliver wrapped
        std::filesystem::create_directories(AvFolder());
    }
    void TearDown() override
    {
        EmptyTemporaryFolder();
        unsetenv("ZELMOR_MACHINE_DIR");
        MessageTest::TearDown();
    }

private:
    static constexpr const char* kVirusAttachmentName = "virusmail.eml";

    std::vector<ScriptedSmtpMail> Taken(bool toPostmaster) const
    {
        const std::string postmaster = "<" + cycle.Postmaster + ">";
        std::vector<ScriptedSmtpMail> mails;
        for (const ScriptedSmtpSession& session : server.Sessions())
            for (const ScriptedSmtpMail& mail : session.mails)
                if ((mail.recipients.size() == 1 && mail.recipients[0].find(postmaster) != std::string::npos) ==
                    toPostmaster)
                    mails.push_back(mail);
        return mails;
    }
    int m_nDropped = 0;
    std::unique_ptr<FullTemporaryFolder> m_pFullTemporary;
};

class AntivirusCycleTest : public AntivirusCycleFixture, public ::testing::WithParamInterface<AntivirusCycleCase> {};

inline std::string AntivirusCycleCaseName(const ::testing::TestParamInfo<AntivirusCycleCase>& info)
{
    return info.param.name;
}

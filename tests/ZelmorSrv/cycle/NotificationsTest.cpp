/*
 * Tests that the mail cycle's notices match golden .eml files byte for byte, and that queued
 * notices differ in From line and reason text by kind. The fixture sets the postmaster, rules
 * address and HELO domain before each test, and these values show up in the expected headers.
 * Golden loads a template and fills in values that change per run or per machine, so the
 * comparison stays exact. The tests read the file each notice writes: BuildNotification returns
 * the notice, and QueueNotification appends it to m_Queue.
 */
#include "ZelmorSrv/cycle/MessageSetAside.h"
#include "common/ktUtil.h"
#include "tests/ZelmorSrv/cycle/CycleTestSupport.h"
#include "tests/support/MailDate.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <set>

namespace {

using Kind = CMailCycle::NotificationKind;

// The golden files beside this source; a relative __FILE__ is relative to the
// folder the test program is built (and lives) in.
std::filesystem::path GoldenFolder()
{
    const std::filesystem::path source(__FILE__);
    const std::filesystem::path base =
        source.is_absolute() ? std::filesystem::path() : std::filesystem::read_symlink("/proc/self/exe").parent_path();
    return (base / source).parent_path() / "golden";
}

void ReplaceAll(std::string& text, const std::string& find, const std::string& replacement)
{
    // The next search starts after the inserted text, so a replacement that itself contains the
    // token is not matched again and cannot loop forever.
    for (std::size_t at = text.find(find); at != std::string::npos; at = text.find(find, at + replacement.size()))
        text.replace(at, find.size(), replacement);
}

class NotificationsTest : public CycleTest {
protected:
    void SetUp() override
    {
        CycleTest::SetUp();
        // These addresses are the ones the golden files and the sender and forward checks below
        // expect.
        cycle.Postmaster = "postmaster@corp.example";
        cycle.notification_email = "rules@corp.example";
        cycle.HELO_Domain = "gate.corp.example";
    }

    // The golden file with the host name, the affected mail's file and the
    // name of its copy set aside, the program folder, the notice's own file
    // name and the local time zone's offset from UTC at m_Now filled in.
    std::string Golden(const std::string& name, const cMessage& affected, const cMessage& notice) const
    {
        std::string text = ReadTextFile((GoldenFolder() / name).string());
        ReplaceAll(text, "@HOST@", GetLocalHostName());
        ReplaceAll(text, "@FILE@", affected.GetFileName());
        ReplaceAll(text, "@COPY@", SetAsideName(affected));
        ReplaceAll(text, "@PROGRAM@", cycle.Settings().ProgramFolder());
        ReplaceAll(text, "@ID@", notice.GetFileName());
        // The offset is taken at m_Now rather than the current time, so daylight-saving changes
        // give the same zone the notice's Date header used.
        std::tm local{};
        localtime_r(&m_Now, &local);
        // %z yields a sign and four digits, such as "+0200", which fits in 8 bytes with the
        // terminator.
        char zone[8] = {};
        std::strftime(zone, sizeof zone, "%z", &local);
        ReplaceAll(text, "@ZONE@", zone);
        return text;
    }
};

TEST_F(NotificationsTest, MailsHaveTheirExactBytes)
{
    cMessage affected;
    Feed(affected, "Subject: x\r\n\r\nbody\r\n");
    struct Case {
        Kind kind;
        const char* reason;
        const char* golden;
    };
    const Case cases[] = {
        {Kind::SpamContent, "550 5.7.1 Message rejected as spam", "notification-spam-content.eml"},
        {Kind::Size, "552 4.3.1 too large", "notification-size.eml"},
        {Kind::MissingFile, "", "notification-missing-file.eml"},
        {Kind::RulesFile, "rules.txt fehlt", "notification-rules-file.eml"},
        {Kind::Stuck, "The email 4 (1234 bytes) in the mailbox of Alice could not be fetched.",
         "notification-stuck.eml"},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<cMessage> notice =
            cycle.BuildNotification(c.kind, c.kind == Kind::RulesFile ? nullptr : &affected, c.reason);
        const std::string text = ReadTextFile(notice->FilePath());
        EXPECT_EQ(text, Golden(c.golden, affected, *notice)) << c.golden;
        // A Date header must be present on top of the full golden match.
        EXPECT_NE(DateLineOf(text), "") << c.golden;
        if (c.kind == Kind::RulesFile) {
            // Addressed by its own To header, like fetched mail.
            EXPECT_TRUE(notice->m_bDistribute);
            EXPECT_NE(notice->m_Recipients.find("rules@corp.example"), std::string::npos);
        } else {
            EXPECT_FALSE(notice->m_bDistribute);
            EXPECT_EQ(notice->m_ForwardAllTo, "postmaster@corp.example");
        }
        EXPECT_EQ(notice->m_Sender, c.kind == Kind::RulesFile ? "rules@corp.example" : "postmaster@corp.example");
    }
}

TEST_F(NotificationsTest, FromLinesDifferByKind)
{
    cMessage affected;
    Feed(affected, "Subject: x\r\n\r\nbody\r\n");
    const std::string host = GetLocalHostName();
    struct Case {
        Kind kind;
        std::string from;
        std::string reason;
    };
    const Case cases[] = {
        {Kind::NoSender, " " + host + " <postmaster", "because it specified no sender email address."},
        {Kind::Recipient, " " + host + " <postmaster", "because of the email recipient."},
        {Kind::RecipientAtRcpt, " " + host + "<postmaster", "because of the email recipient."},
        {Kind::MailLoop, " " + host + "<postmaster", "because it seems to cause a mail loop."},
        {Kind::JudgedSpam, " " + host + "<postmaster", "because it is judged to be spam."},
    };
    for (const Case& c : cases) {
        cycle.QueueNotification(c.kind, &affected, "reply");
        // Each queued notice is appended, so the one just added sits at the last index.
        const std::string text = ReadTextFile(cycle.m_Queue.Load(cycle.m_Queue.size() - 1)->FilePath());
        EXPECT_NE(text.find("\r\nFrom: Your Zelmor software on" + c.from), std::string::npos) << text;
        EXPECT_NE(text.find(c.reason + "\r\n"), std::string::npos) << text;
        EXPECT_NE(text.find("Zelmor moved the email into the badmail folder as the file " +
                            cycle.InProgramFolder("badmail") + "/" + SetAsideName(affected) + ".\r\n"),
                  std::string::npos);
    }
    // Every loop pass adds exactly one notice, so five cases leave five entries.
    EXPECT_EQ(cycle.m_Queue.size(), 5U);
    // Each notice has a Message-ID of its own.
    std::set<std::string> ids;
    for (const auto& notice : QueuedMessages(cycle.m_Queue))
        ids.insert(notice->m_MessageId);
    // The set drops duplicates, so five entries prove every Message-ID is distinct.
    EXPECT_EQ(ids.size(), 5U);
}

} // namespace

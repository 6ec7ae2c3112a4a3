// A mail cycle on a full disk: the working folder is a small tmpfs of the
// test's own, inside a mount namespace (the test runs its own program again
// under unshare(1) for that), filled to the last byte. Left-over message
// files must keep their bytes, queued mail must still reach the company's
// server (which frees the space), no mail is fetched, and once there is room
// the left-overs are queued and delivered. An IMAP retrieval whose disk
// runs full inside a large mail goes on with the mails after it, in the same
// connection, once there is room again. Where the machine gives no right to
// make the namespace or to mount, the test skips and says why.

#include "tests/ZelmorSrv/cycle/CycleTestSupport.h"
#include "tests/ZelmorSrv/cycle/RetrievalTestFixture.h"
#include "tests/support/Process.h"
#include "tests/support/ScriptedSmtpServer.h"
#include "tests/support/TestFiles.h"

#include "common/ktFileUtil.h"
#include "platform/files/Files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr const char* kInside = "ZELMOR_DISK_FULL_INSIDE";
// Small, so filling it is quick; large enough for the mails below.
constexpr const char* kDiskOptions = "size=384k,mode=0755";

// A mail of about `bytes` bytes, told apart by `name`.
std::string Mail(const std::string& name, std::size_t bytes)
{
    std::string text = "From: Sender <sender@outside.example>\r\nTo: User@Corp.Example\r\nSubject: " + name +
                       "\r\nMessage-ID: <" + name + "@outside.example>\r\n\r\n";
    while (text.size() < bytes)
        text += "Line of " + name + " that fills the disk a little more.\r\n";
    return text;
}

// Writes `path` until the disk takes no more; the errno of the failed write.
int FillDisk(const std::string& path)
{
    const platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.Valid())
        return errno;
    const std::string block(4096, 'x');
    while (::write(fd.Get(), block.data(), block.size()) > 0) {
    }
    return errno;
}

// The bytes of every message file in `folder`, sorted.
std::vector<std::string> MessageFileTexts(const std::string& folder)
{
    std::vector<std::string> names;
    ListFolder(names, folder + "*.msg", false);
    std::vector<std::string> texts;
    for (const std::string& name : names)
        texts.push_back(ReadTextFile(folder + name));
    std::sort(texts.begin(), texts.end());
    return texts;
}

// The texts of the mails the server received, sorted.
std::vector<std::string> ReceivedTexts(const std::vector<ScriptedSmtpSession>& sessions)
{
    std::vector<std::string> texts;
    for (const ScriptedSmtpSession& session : sessions)
        for (const ScriptedSmtpMail& mail : session.mails)
            texts.push_back(mail.data);
    std::sort(texts.begin(), texts.end());
    return texts;
}

// The subject line and size of each text, to show what differs.
std::string Summary(const std::vector<std::string>& texts)
{
    std::string summary;
    for (const std::string& text : texts) {
        const std::size_t subject = text.find("Subject: ");
        summary +=
            text.substr(subject, text.find('\r', subject) - subject) + " (" + std::to_string(text.size()) + " bytes)\n";
    }
    return summary.empty() ? "none\n" : summary;
}

// A cycle whose fetch only records that it ran.
class FetchRecordingCycle : public RecordingCycle {
public:
    using RecordingCycle::RecordingCycle;
    void DownloadAccount(POP3_IMAP_Properties& account) override { fetched.push_back(account.Username); }
    std::vector<std::string> fetched;
};

// Mounts the small tmpfs on `disk` in a private mount table, so that it is
// seen by nobody else and goes with the process; "" when it is mounted, else
// why not.
std::string MountSmallDisk(const std::string& disk)
{
    if (std::getenv(kInside) == nullptr)
        return "part of DiskFullCycle.QueuedMailIsDeliveredAndLeftOversKeptUntilThereIsRoom";
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return "cannot make the mount table private: " + platform::ErrnoText();
    std::filesystem::create_directory(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, kDiskOptions) != 0)
        return "cannot mount a tmpfs: " + platform::ErrnoText();
    return {};
}

class DiskFullCycleTest : public MessageTest {
protected:
    void SetUp() override
    {
        if (const std::string why = MountSmallDisk(disk); !why.empty())
            GTEST_SKIP() << why;
        mounted = true;
        MessageTest::SetUp();
        TheMessageStore().SetFolder(folder);
        DeliverToLoopback(cycle, static_cast<int>(server.Port()));
        POP3_IMAP_Properties account;
        account.Server = "pop.example";
        account.Username = "user";
        cycle.Accounts.push_back(account);
    }

    void TearDown() override
    {
        if (!mounted)
            return;
        MessageTest::TearDown();
        ::umount2(disk.c_str(), MNT_DETACH);
    }

    const std::string disk = m_Dir / "disk";
    const std::string folder = disk + "/";
    bool mounted = false;
    ScriptedSmtpServer server;
    FetchRecordingCycle cycle{[this] { return m_Now; }};
};

TEST(DiskFullCycle, QueuedMailIsDeliveredAndLeftOversKeptUntilThereIsRoom)
{
    if (std::getenv(kInside) != nullptr)
        GTEST_SKIP() << "runs inside the namespace only";
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    if (::access("/usr/bin/unshare", X_OK) != 0)
        GTEST_SKIP() << "unshare is not installed (Debian package util-linux)";
    TempDir dir;
    std::error_code ec;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    setenv(kInside, "1", 1);
    const RunResult inside =
        RunProgram({"unshare", "--mount", "--", self, "--gtest_filter=DiskFull*Test.*"}, dir / "inside.log");
    unsetenv(kInside);
    if (inside.output.starts_with("unshare:"))
        GTEST_SKIP() << "cannot make a mount namespace: " << TailOf(inside.output, 400);
    if (inside.output.find("[  SKIPPED ] 2 tests") != std::string::npos)
        GTEST_SKIP() << TailOf(inside.output, 400);
    EXPECT_EQ(inside.exitCode, 0) << TailOf(inside.output);
    EXPECT_NE(inside.output.find("[  PASSED  ] 2 tests"), std::string::npos) << TailOf(inside.output);
}

TEST_F(DiskFullCycleTest, Inside)
{
    const std::vector<std::string> queuedTexts = {Mail("queued-1", 40000), Mail("queued-2", 40000)};
    for (const std::string& text : queuedTexts) {
        cMessage message;
        Feed(message, text);
        cycle.m_Queue.push_back(message);
    }
    cycle.SaveMessageQueue();
    cycle.ClearMessageQueue();
    std::vector<std::string> leftOvers = {Mail("left-1", 20000), Mail("left-2", 20000)};
    std::sort(leftOvers.begin(), leftOvers.end());
    WriteTextFile(folder + "2024030500000901.msg", leftOvers[0]);
    WriteTextFile(folder + "2024030500000902.msg", leftOvers[1]);
    ASSERT_EQ(FillDisk(folder + "filler"), ENOSPC);

    cycle.RunMailCycle(0);
    // The queued mail went out, and its files made room; the left-overs wait
    // as they were, and nothing was fetched onto the full disk.
    const std::vector<std::string> received = ReceivedTexts(server.Sessions(1));
    EXPECT_TRUE(received == queuedTexts) << "received:\n" << Summary(received);
    const std::vector<std::string> kept = MessageFileTexts(folder);
    EXPECT_TRUE(kept == leftOvers) << "message files:\n" << Summary(kept);
    EXPECT_TRUE(cycle.fetched.empty());
    EXPECT_TRUE(cycle.Logged("Messages.tmp")) << ::testing::PrintToString(cycle.log);
    EXPECT_TRUE(cycle.Logged("No mail is fetched")) << ::testing::PrintToString(cycle.log);

    std::filesystem::remove(folder + "filler");
    cycle.RunMailCycle(0);
    std::vector<std::string> all = queuedTexts;
    all.insert(all.end(), leftOvers.begin(), leftOvers.end());
    std::sort(all.begin(), all.end());
    const std::vector<std::string> receivedAll = ReceivedTexts(server.Sessions(2));
    EXPECT_TRUE(receivedAll == all) << "received:\n" << Summary(receivedAll);
    EXPECT_EQ(Summary(MessageFileTexts(folder)), "none\n");
    EXPECT_EQ(cycle.fetched, std::vector<std::string>{"user"});
}

// An IMAP mailbox whose sixth mail is larger than the room left on the disk.
class DiskFullImapTest : public RetrievalTest {
protected:
    void SetUp() override
    {
        if (const std::string why = MountSmallDisk(disk); !why.empty())
            GTEST_SKIP() << why;
        mounted = true;
        RetrievalTest::SetUp();
        TheMessageStore().SetFolder(folder);
    }

    void TearDown() override
    {
        if (!mounted)
            return;
        RetrievalTest::TearDown();
        ::umount2(disk.c_str(), MNT_DETACH);
    }

    const std::string disk = m_Dir / "disk";
    const std::string folder = disk + "/";
    bool mounted = false;
};

TEST_F(DiskFullImapTest, MailsAfterALargeMailThatFilledTheDiskComeInTheSameConnection)
{
    constexpr int kMails = 15;
    constexpr int kLarge = 6;
    std::vector<FakeMail> mails;
    for (int n = 1; n <= kMails; ++n)
        mails.push_back({"uid" + std::to_string(n), Mail("mail-" + std::to_string(n), n == kLarge ? 1500000 : 2000)});
    FakeImap imap(mails);
    imap.lateCompletions = true; // as Dovecot: the mails before the large one wait for their completions
    account.Port = static_cast<int>(imap.server.Port());
    account.IMAP_not_POP = true;
    account.Leave_Mail_on_Host = 0;
    // Room for the small mails, not for the large one; the room comes back
    // once the large mail has failed.
    ASSERT_EQ(FillDisk(folder + "filler"), ENOSPC);
    std::filesystem::resize_file(folder + "filler", std::filesystem::file_size(folder + "filler") - 160 * 1024);
    cycle.onLog = [&](const std::string& line) {
        if (line.find("No space left") != std::string::npos)
            std::filesystem::remove(folder + "filler");
    };

    cycle.m_bTraceTraffic = false;
    cycle.DownloadAccount(account);

    ASSERT_FALSE(std::filesystem::exists(folder + "filler")) << ::testing::PrintToString(cycle.log);
    std::vector<std::string> expected;
    for (int n = 1; n <= kMails; ++n)
        if (n != kLarge)
            expected.push_back(mails[static_cast<std::size_t>(n) - 1].text);
    EXPECT_EQ(Summary(QueuedTexts()), Summary(expected)) << ::testing::PrintToString(cycle.log);
    ASSERT_EQ(imap.mails.size(), 1U);
    EXPECT_EQ(imap.mails[0].uid, "uid" + std::to_string(kLarge));
}

} // namespace

// The built service doing its main job: a real Dovecot mailbox, ZelmorSrv in
// its console mode, and Postfix's smtp-sink as the company's mail server, all
// on loopback. One cycle must bring every mail once, with the right RCPT TO
// list, and leave the mailbox empty; a service killed at random moments of
// its cycles must lose nothing and double no more than what was in flight.

#include "common/ktRegistryHelpers.h"
#include "config/Zelmor_Configuration.h"
#include "tests/peers/DovecotPeer.h"
#include "tests/peers/SmtpSinkPeer.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kUser = "catchall";
constexpr const char* kPassword = "pa\"ss\\word";

// One generated mail: its text and the RCPT TO list it must arrive with.
struct TestMail {
    std::string text;
    std::vector<std::string> recipients;
};

// Mail `n`: one to three recipients, some outside the company, one in
// capitals, sizes from 1 KB to 300 KB, every tenth with an attachment and a
// line starting with a dot.
TestMail MakeMail(int n)
{
    TestMail mail;
    const std::string to = "user" + std::to_string(n % 7) + "@corp.example";
    std::string header = "From: Sender " + std::to_string(n) + " <sender" + std::to_string(n) +
                         "@provider.example>\r\nTo: " + to + "\r\n";
    mail.recipients.push_back(to);
    if (n % 3 == 0) {
        const std::string second = "team" + std::to_string(n % 4) + "@corp.example";
        header += "Cc: friend@elsewhere.example, Team <TEAM" + std::to_string(n % 4) + "@Corp.Example>\r\n";
        mail.recipients.push_back(second);
    }
    header += "Subject: test mail " + std::to_string(n) + "\r\nMessage-ID: <e2e" + std::to_string(n) +
              "@provider.example>\r\nX-Test-Id: " + std::to_string(n) + "\r\n";
    const std::size_t size = n % 10 == 0 ? 300'000 : 1'000 + static_cast<std::size_t>(n % 13) * 1'500;
    std::string body;
    for (int line = 0; body.size() < size; ++line)
        body += (line % 50 == 7 ? ".dot line " : "line ") + std::to_string(line) + " of mail " + std::to_string(n) +
                " lorem ipsum dolor sit amet\r\n";
    mail.text = header + "\r\n" + body;
    return mail;
}

// What smtp-sink wrote for one mail: the envelope and the mail's text.
struct Received {
    std::vector<std::string> recipients;
    std::string text; // line ends as LF: the sink writes lines that way
};

std::string Between(const std::string& text, char open, char close)
{
    const std::size_t start = text.find(open);
    const std::size_t end = text.find(close, start == std::string::npos ? 0 : start);
    return start == std::string::npos || end == std::string::npos ? text : text.substr(start + 1, end - start - 1);
}

std::string WithoutCr(std::string text)
{
    std::erase(text, '\r');
    return text;
}

// The value of "X-Test-Id:" in a mail's text, or -1.
int TestId(const std::string& text)
{
    const std::size_t at = text.find("\nX-Test-Id: ");
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 12);
}

class MailCycleE2ETest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(root.Path() / "program");
        setenv("ZELMOR_HOME", (root.Path() / "program").c_str(), 1);
        setenv("ZELMOR_MACHINE_DIR", (root.Path() / "machine").c_str(), 1);
        setenv("ZELMOR_SYSLOG_SOCKET", (root.Path() / "syslog").c_str(), 1);
        setenv("ZELMOR_PPPD", (root.Path() / "no-pppd").c_str(), 1);
        setenv("ZELMOR_PPP_PEERS", (root.Path() / "peers").c_str(), 1);

        dovecot.AddUser(kUser, kPassword);
        dovecot.Start();
        setenv("SSL_CERT_FILE", dovecot.CaFile().c_str(), 1);

        const std::string sinkError = sink.Start();
        ASSERT_TRUE(sinkError.empty()) << sinkError;

        Zelmor_Configuration settings;
        settings.LoadConfiguration();
        settings.Server = "127.0.0.1";
        settings.Port = static_cast<int>(sink.Port());
        settings.Postmaster = "postmaster@corp.example";
        settings.Domains = {"corp.example"};
        settings.maxnrinonepass = 1000; // the whole mailbox in one connection
        POP3_IMAP_Properties account;
        account.Server = "localhost";
        account.Port = dovecot.Pop3Port();
        account.Username = kUser;
        account.Password = kPassword;
        account.Displayname = "E2E mailbox";
        account.Leave_Mail_on_Host = 0;
        settings.Accounts = {account};
        ASSERT_TRUE(settings.SaveConfiguration());
        // The wake-up connection at start goes where nobody listens.
        SetRegString(kConfigurationKey, "General", "WakeUp_Host", "127.0.0.1");
        SetRegDWORD(kConfigurationKey, "General", "WakeUp_Port", PickFreeLoopbackPorts(1)[0]);
    }

    void TearDown() override
    {
        service.Stop();
        for (const char* name : {"ZELMOR_HOME", "ZELMOR_MACHINE_DIR", "ZELMOR_SYSLOG_SOCKET", "ZELMOR_PPPD",
                                 "ZELMOR_PPP_PEERS", "SSL_CERT_FILE"})
            unsetenv(name);
    }

    std::vector<TestMail> FillMailbox(int count)
    {
        std::vector<TestMail> mails;
        for (int n = 0; n < count; ++n) {
            mails.push_back(MakeMail(n));
            dovecot.PutMessage(kUser, mails.back().text);
        }
        return mails;
    }

    std::string Log() const { return ReadTextFile(root.Path() / "program/ZelmorSrv.log"); }

    static int Occurrences(const std::string& text, const std::string& part)
    {
        int count = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++count;
        return count;
    }

    // Starts the service and asks for a cycle once it is up.
    void StartCycle()
    {
        service.Start({ZELMOR_SRV_BINARY, "-debug"}, root / "console.txt");
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        const int starts = Occurrences(Log(), "Starting Zelmor");
        while (Occurrences(Log(), "Starting Zelmor") == starts || !Occurrences(Log(), "Starting Zelmor")) {
            ASSERT_TRUE(service.Running()) << ReadTextFile(root / "console.txt");
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            std::this_thread::sleep_for(2ms);
        }
        kill(service.Pid(), SIGUSR1);
    }

    // Waits until the log shows `cycles` ended cycles in all.
    void WaitForCycles(int cycles, std::chrono::seconds limit = 300s)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (Occurrences(Log(), "Mail cycle ended") < cycles) {
            ASSERT_TRUE(service.Running()) << Log();
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << Log();
            std::this_thread::sleep_for(5ms);
        }
    }

    // Every mail the sink has written so far.
    std::vector<Received> Dumps() const
    {
        std::vector<Received> all;
        for (const SinkMail& dump : sink.Mails(0, 0ms)) {
            Received mail;
            for (const std::string& recipient : dump.recipients)
                mail.recipients.push_back(Between(recipient, '<', '>'));
            // smtp-sink's own lines end with its three-line Received header.
            const std::size_t received = dump.text.find("\nReceived: from ");
            std::size_t start = received;
            for (int line = 0; line < 3 && start != std::string::npos; ++line)
                start = dump.text.find('\n', start + 1);
            mail.text = start == std::string::npos ? dump.text : dump.text.substr(start + 1);
            all.push_back(std::move(mail));
        }
        return all;
    }

    // How often each mail of the mailbox has arrived, by X-Test-Id.
    std::map<int, int> Arrivals() const
    {
        std::map<int, int> arrivals;
        for (const Received& mail : Dumps())
            ++arrivals[TestId(mail.text)];
        return arrivals;
    }

    // The mails whose message files are in the program folder.
    std::set<int> HeldByTheService() const
    {
        std::set<int> ids;
        for (const auto& entry : fs::directory_iterator(root.Path() / "program"))
            if (entry.path().extension() == ".msg")
                ids.insert(TestId(WithoutCr(ReadTextFile(entry.path()))));
        return ids;
    }

    std::set<int> StillOnServer() const
    {
        std::set<int> ids;
        for (const StoredMessage& message : dovecot.Messages(kUser))
            ids.insert(TestId(WithoutCr(message.bytes)));
        return ids;
    }

    TempDir root;
    DovecotPeer dovecot;
    SmtpSinkPeer sink;
    ChildProcess service;
};

TEST_F(MailCycleE2ETest, OneCycleDeliversEveryMailOnceToItsLocalRecipients)
{
    const std::vector<TestMail> mails = FillMailbox(300);
    StartCycle();
    WaitForCycles(1);
    kill(service.Pid(), SIGTERM);
    EXPECT_EQ(service.WaitForExit(30s), 0);

    std::map<int, int> seen;
    for (const Received& mail : Dumps()) {
        const int id = TestId(mail.text);
        ASSERT_GE(id, 0) << mail.text.substr(0, 300);
        ++seen[id];
        EXPECT_EQ(mail.recipients, mails[id].recipients) << "mail " << id;
        // The sink ends each mail with an empty line of its own.
        EXPECT_TRUE(mail.text == WithoutCr(mails[id].text) + "\n")
            << "mail " << id << " arrived changed; its end:\n"
            << mail.text.substr(mail.text.size() - std::min<std::size_t>(mail.text.size(), 200));
    }
    EXPECT_EQ(seen.size(), mails.size());
    for (const auto& [id, count] : seen)
        EXPECT_EQ(count, 1) << "mail " << id;
    EXPECT_TRUE(dovecot.Messages(kUser).empty()) << "keep rule 0 empties the mailbox";
    EXPECT_EQ(Occurrences(Log(), "Mail retrieval failed"), 0) << Log();
    EXPECT_EQ(Occurrences(Log(), "Mail transfer to Exchange failed"), 0) << Log();
}

TEST_F(MailCycleE2ETest, KilledAtRandomMomentsLosesNothing)
{
    constexpr int kMails = 500;
    constexpr int kKills = 20;
    FillMailbox(kMails);
    std::mt19937 random(20261214);
    std::uniform_int_distribution<int> moment(0, 1500);

    int inFlight = 0;
    for (int kill_ = 0; kill_ < kKills; ++kill_) {
        StartCycle();
        std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
        kill(service.Pid(), SIGKILL);
        service.WaitForExit(10s);
        // In flight: mails still on the server that the service has taken
        // (their message file exists) or that already arrived at the sink,
        // and the one the sink may just have accepted.
        const std::map<int, int> arrived = Arrivals();
        const std::set<int> held = HeldByTheService();
        for (int id : StillOnServer())
            inFlight += arrived.contains(id) || held.contains(id) ? 1 : 0;
        ++inFlight;
    }

    // Now let it finish: cycles until the mailbox is empty and nothing is queued.
    for (int round = 0; round < 5 && (!StillOnServer().empty() || Arrivals().size() < kMails); ++round) {
        const int ended = Occurrences(Log(), "Mail cycle ended");
        StartCycle();
        WaitForCycles(ended + 1);
        kill(service.Pid(), SIGTERM);
        ASSERT_EQ(service.WaitForExit(30s), 0);
    }

    const std::map<int, int> arrivals = Arrivals();
    int duplicates = 0;
    for (int id = 0; id < kMails; ++id) {
        const auto found = arrivals.find(id);
        ASSERT_NE(found, arrivals.end()) << "mail " << id << " was lost";
        duplicates += found->second - 1;
    }
    std::cout << "[ crash test ] " << kKills << " kills, " << duplicates << " duplicates, at most " << inFlight
              << " in flight\n";
    EXPECT_TRUE(StillOnServer().empty());
    EXPECT_LE(duplicates, inFlight);
}

} // namespace

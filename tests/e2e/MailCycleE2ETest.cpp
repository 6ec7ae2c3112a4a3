// The built service doing its main job: a real Dovecot mailbox, ZelmorSrv in
// its console mode, and Postfix's smtp-sink as the company's mail server, all
// on loopback. One cycle must bring every mail once, with the right RCPT TO
// list, and leave the mailbox empty; a service killed at random moments of
// its cycles must lose nothing, change no mail, and double no more than the
// mails whose last SMTP reply was on its way; a service killed in the middle
// of a large mail never delivers it cut short. No text of a mail ends it, on
// the way in or out, whatever line ends it holds: nothing in it becomes a
// mail or a command of its own.

#include "common/ktRegistryHelpers.h"
#include "config/Zelmor_Configuration.h"
#include "tests/e2e/ServiceEnvironment.h"
#include "tests/peers/DovecotPeer.h"
#include "tests/peers/SmtpSinkPeer.h"
#include "tests/support/Loopback.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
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
// line starting with a dot; without a Message-ID when `withoutId`.
TestMail MakeMail(int n, bool withoutId = false)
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
    header += "Subject: test mail " + std::to_string(n) + "\r\n";
    if (!withoutId)
        header += "Message-ID: <e2e" + std::to_string(n) + "@provider.example>\r\n";
    header += "X-Test-Id: " + std::to_string(n) + "\r\n";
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

// `text` as the service sends it on: a lone CR or a lone LF leaves as CR LF.
std::string WithCrLfLineEnds(const std::string& text)
{
    std::string sent;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\r' && text[at] != '\n') {
            sent += text[at];
            continue;
        }
        sent += "\r\n";
        if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')
            ++at;
    }
    return sent;
}

// The value of "X-Test-Id:" in a mail's text, or -1.
int TestId(const std::string& text)
{
    const std::size_t at = text.find("\nX-Test-Id: ");
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 12);
}

// A POP3 mailbox of one mail that stalls in the middle of the mail's first
// retrieval: it sends `sentBeforeStall` bytes of it and then waits until the
// client is gone. Later connections get the whole mail; a committed DELE
// empties the mailbox.
class StallingPop3Server {
public:
    StallingPop3Server(std::string mail, std::size_t sentBeforeStall)
        : mail_(std::move(mail)), sentBeforeStall_(sentBeforeStall), thread_([this] { Serve(); })
    {
    }
    ~StallingPop3Server()
    {
        stopping_ = true;
        try {
            RawConnection wake = RawConnection::ConnectTo(Port());
        } catch (const std::runtime_error&) {
        }
        thread_.join();
    }
    StallingPop3Server(const StallingPop3Server&) = delete;
    StallingPop3Server& operator=(const StallingPop3Server&) = delete;

    unsigned Port() const { return listener_.Port(); }
    bool Empty() const { return deleted_; }

private:
    void Serve()
    {
        while (!stopping_) {
            RawConnection connection = listener_.Accept();
            if (stopping_)
                return;
            try {
                Session(connection);
            } catch (const std::runtime_error&) {
                // the client went away
            }
        }
    }

    void Session(RawConnection& connection)
    {
        connection.Send("+OK ready\r\n");
        bool deleteAtQuit = false;
        std::string buffer;
        for (;;) {
            const std::size_t end = buffer.find("\r\n");
            if (end == std::string::npos) {
                const std::string more = connection.ReceiveSome();
                if (more.empty())
                    return;
                buffer += more;
                continue;
            }
            const std::string command = buffer.substr(0, end);
            buffer.erase(0, end + 2);
            const std::string listing = deleted_ ? "" : "1 " + std::to_string(mail_.size()) + "\r\n";
            if (command.starts_with("USER") || command.starts_with("PASS") || command.starts_with("NOOP")) {
                connection.Send("+OK\r\n");
            } else if (command == "STAT") {
                connection.Send(deleted_ ? "+OK 0 0\r\n" : "+OK 1 " + std::to_string(mail_.size()) + "\r\n");
            } else if (command == "UIDL") {
                connection.Send("+OK\r\n" + (deleted_ ? std::string() : "1 large-1\r\n") + ".\r\n");
            } else if (command == "UIDL 1" && !deleted_) {
                connection.Send("+OK 1 large-1\r\n");
            } else if (command == "LIST") {
                connection.Send("+OK\r\n" + listing + ".\r\n");
            } else if (command == "RETR 1" && !deleted_) {
                const std::string whole = "+OK\r\n" + Stuffed() + ".\r\n";
                if (!stalled_.exchange(true)) {
                    connection.Send(whole.substr(0, sentBeforeStall_));
                    while (!connection.ReceiveSome().empty()) {
                    }
                    return;
                }
                connection.Send(whole);
            } else if (command == "DELE 1" && !deleted_) {
                deleteAtQuit = true;
                connection.Send("+OK\r\n");
            } else if (command == "QUIT") {
                deleted_ = deleted_ || deleteAtQuit;
                connection.Send("+OK\r\n");
                return;
            } else {
                connection.Send("-ERR\r\n");
            }
        }
    }

    std::string Stuffed() const
    {
        std::string stuffed;
        for (std::size_t start = 0; start < mail_.size();) {
            const std::size_t end = mail_.find("\r\n", start) + 2;
            if (mail_[start] == '.')
                stuffed += '.';
            stuffed.append(mail_, start, end - start);
            start = end;
        }
        return stuffed;
    }

    const std::string mail_;
    const std::size_t sentBeforeStall_;
    RawListener listener_;
    std::atomic<bool> stopping_ = false;
    std::atomic<bool> stalled_ = false;
    std::atomic<bool> deleted_ = false;
    std::thread thread_;
};

class MailCycleE2ETest : public ::testing::Test {
protected:
    void SetUp() override
    {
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
    }

    void TearDown() override
    {
        service.Stop();
        unsetenv("SSL_CERT_FILE");
    }

    // Mails 0 to `count` - 1, each with the lines of `tails` for it added at
    // its end; every other one without a Message-ID when `oddWithoutId`.
    std::vector<TestMail> FillMailbox(int count, const std::map<int, std::string>& tails = {},
                                      bool oddWithoutId = false)
    {
        std::vector<TestMail> mails;
        for (int n = 0; n < count; ++n) {
            mails.push_back(MakeMail(n, oddWithoutId && n % 2 == 1));
            if (const auto tail = tails.find(n); tail != tails.end())
                mails.back().text += tail->second;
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

    // Starts the service (with `current` as its current folder when given)
    // and asks for a cycle once it is up.
    void StartCycle(const fs::path& current = {})
    {
        const int starts = Occurrences(Log(), "Starting Zelmor");
        std::vector<std::string> command = {ZELMOR_SRV_BINARY, "-debug"};
        if (!current.empty())
            command.insert(command.begin(), {"env", "-C", current.string()});
        service.Start(command, root / "console.txt");
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (Occurrences(Log(), "Starting Zelmor") == starts) {
            ASSERT_TRUE(service.Running()) << ReadTextFile(root / "console.txt");
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "the service logged no \"Starting Zelmor\" within 30 s of its start; its console:\n"
                << ReadTextFile(root / "console.txt");
            std::this_thread::sleep_for(2ms);
        }
        service.Signal(SIGUSR1);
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

    // Runs one mail cycle of the service at a time, at most `rounds`, while
    // `more` holds; the service stops after each.
    void RunCyclesWhile(int rounds, const std::function<bool()>& more)
    {
        for (int round = 0; round < rounds && more(); ++round) {
            const int ended = Occurrences(Log(), "Mail cycle ended");
            StartCycle();
            WaitForCycles(ended + 1);
            service.Signal(SIGTERM);
            ASSERT_EQ(service.WaitForExit(30s), 0);
        }
    }

    // How often each mail of `mails` has arrived, each arrival checked to be
    // one of them, unchanged (the sink ends each mail with an empty line).
    std::map<int, int> ArrivalsUnchanged(const std::vector<TestMail>& mails) const
    {
        std::map<int, int> arrivals;
        for (const Received& mail : Dumps()) {
            const int id = TestId(mail.text);
            if (id < 0 || id >= static_cast<int>(mails.size())) {
                ADD_FAILURE() << "not a mail of the mailbox:\n" << mail.text.substr(0, 300);
                continue;
            }
            ++arrivals[id];
            EXPECT_TRUE(mail.text == WithoutCr(mails[static_cast<std::size_t>(id)].text) + "\n")
                << "mail " << id << " arrived changed";
        }
        return arrivals;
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
    ServiceEnvironment environment{root.Path()};
    DovecotPeer dovecot;
    SmtpSinkPeer sink;
    ChildProcess service;
};

TEST_F(MailCycleE2ETest, OneCycleDeliversEveryMailOnceToItsLocalRecipients)
{
    const std::vector<TestMail> mails = FillMailbox(300);
    StartCycle();
    WaitForCycles(1);
    service.Signal(SIGTERM);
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

// The service builds every path from its program folder: started from an
// unrelated folder that it may not write to, it runs a whole cycle, keeps its
// log, state files and working folders in the program folder, and leaves the
// current folder as it found it.
TEST_F(MailCycleE2ETest, StartedFromAnUnrelatedFolderTheServiceWritesOnlyInItsProgramFolder)
{
    const std::vector<TestMail> mails = FillMailbox(3);
    const fs::path elsewhere = root.Path() / "elsewhere";
    fs::create_directory(elsewhere);
    fs::permissions(elsewhere, fs::perms::owner_read | fs::perms::owner_exec);
    StartCycle(elsewhere);
    WaitForCycles(1);
    service.Signal(SIGTERM);
    EXPECT_EQ(service.WaitForExit(30s), 0);

    EXPECT_EQ(Arrivals(), (std::map<int, int>{{0, 1}, {1, 1}, {2, 1}}));
    EXPECT_TRUE(fs::is_empty(elsewhere));
    for (const char* file : {"ZelmorSrv.log", "Messages.tmp", "msguids.tmp"})
        EXPECT_TRUE(fs::is_regular_file(root.Path() / "program" / file)) << file;
    for (const char* folder : {"badmail", "pickup", "toolarge", "Archive"})
        EXPECT_TRUE(fs::is_directory(root.Path() / "program" / folder)) << folder;
    EXPECT_EQ(Occurrences(Log(), "Mail retrieval failed"), 0) << Log();
}

TEST_F(MailCycleE2ETest, KilledAtRandomMomentsLosesNothing)
{
    constexpr int kMails = 500;
    constexpr int kKills = 20;
    const std::vector<TestMail> mails = FillMailbox(kMails);
    std::mt19937 random(20261214);
    std::uniform_int_distribution<int> moment(0, 1500);

    // A mail can arrive twice only when a kill came between the sink's
    // acceptance and the service's record of it: one mail per kill during a
    // delivery, none for a kill while the mail was fetched or imported.
    int inFlight = 0;
    for (int kill_ = 0; kill_ < kKills; ++kill_) {
        StartCycle();
        std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
        service.Signal(SIGKILL);
        service.WaitForExit(10s);
        const std::string log = Log();
        const std::string run = log.substr(log.rfind("Starting Zelmor"));
        inFlight += Occurrences(run, "Mail Transfer to Exchange Server") > Occurrences(run, "Mail transfer to Exchange")
                        ? 1
                        : 0;
    }

    // Now let it finish: cycles until the mailbox is empty and nothing is queued.
    RunCyclesWhile(5, [&] { return !StillOnServer().empty() || Arrivals().size() < kMails; });

    std::map<int, int> arrivals = ArrivalsUnchanged(mails);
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

// A service killed in the middle of a long retrieval leaves the mails fetched
// since its last save as files that the next start imports; the same mails,
// still on the server, are fetched again. Each arrives once, also a mail
// without a Message-ID: the import keys it as the retrieval does.
TEST_F(MailCycleE2ETest, KilledDuringTheRetrievalDeliversEachMailOnce)
{
    constexpr int kMails = 200;
    const std::vector<TestMail> mails = FillMailbox(kMails, {}, /*oddWithoutId=*/true);
    StartCycle();
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (Occurrences(Log(), "Reading msg") < kMails / 2) {
        ASSERT_TRUE(service.Running()) << Log();
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << Log();
        std::this_thread::sleep_for(1ms);
    }
    service.Signal(SIGKILL);
    service.WaitForExit(10s);
    ASSERT_EQ(Occurrences(Log(), "Mail Transfer to Exchange Server"), 0) << "killed during the retrieval";

    RunCyclesWhile(3, [&] { return !StillOnServer().empty(); });

    std::map<int, int> arrivals = ArrivalsUnchanged(mails);
    for (int id = 0; id < kMails; ++id)
        EXPECT_EQ(arrivals[id], 1) << "mail " << id;
    EXPECT_TRUE(StillOnServer().empty());
}

// A service killed while it reads a large mail: the mail, still on the
// server, arrives once and whole, never cut short.
TEST_F(MailCycleE2ETest, KilledWhileReadingALargeMailDeliversItOnceAndWhole)
{
    std::string mail = "From: big@provider.example\r\nTo: user1@corp.example\r\nSubject: large\r\n"
                       "Message-ID: <large@provider.example>\r\nX-Test-Id: 1\r\n\r\n";
    for (int line = 0; mail.size() < 3'500'000; ++line)
        mail += (line % 40 == 3 ? ".dot " : "line ") + std::to_string(line) + std::string(line % 97, 'x') + "\r\n";
    StallingPop3Server mailbox(mail, 2'500'000);
    Zelmor_Configuration settings;
    settings.LoadConfiguration();
    settings.Accounts[0].Port = static_cast<int>(mailbox.Port());
    ASSERT_TRUE(settings.SaveConfiguration());

    StartCycle();
    // Killed once a good part of the mail is in a file of the service.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    const auto holdsPart = [&] {
        // The log writes through temporary names that come and go while
        // we look, so a file that vanished between listing and size is
        // simply not the one we wait for.
        for (const auto& entry : fs::directory_iterator(root.Path() / "program")) {
            std::error_code gone;
            const auto size = fs::file_size(entry.path(), gone);
            if (!gone && size >= 1'000'000)
                return true;
        }
        return false;
    };
    while (!holdsPart()) {
        ASSERT_TRUE(service.Running()) << Log();
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << Log();
        std::this_thread::sleep_for(2ms);
    }
    service.Signal(SIGKILL);
    service.WaitForExit(10s);

    for (int round = 0; round < 2 && !mailbox.Empty(); ++round) {
        const int ended = Occurrences(Log(), "Mail cycle ended");
        StartCycle();
        WaitForCycles(ended + 1);
        service.Signal(SIGTERM);
        ASSERT_EQ(service.WaitForExit(30s), 0);
    }
    const std::vector<Received> received = Dumps();
    ASSERT_EQ(received.size(), 1U) << Log();
    EXPECT_TRUE(received[0].text == WithoutCr(mail) + "\n")
        << "arrived with " << received[0].text.size() << " bytes instead of " << WithoutCr(mail).size() + 1;
    EXPECT_TRUE(mailbox.Empty());
}

// A kill during the start-up import of left-over files, at the moment the
// import has renamed the first `GetParam()` of them and has yet to save the
// queue: the files were left by a kill during the retrieval, rewritten (their
// scanner Message-IDs replaced by the file name), and their mails are still
// on the server. Whatever was renamed is still known by the keys it was
// fetched with, so the copies fetched again are not delivered a second time.
// The moment is pinned by a FIFO among the left-over files: the import
// blocks on it once it has renamed every file before it.
class KilledDuringTheImportE2ETest : public MailCycleE2ETest, public ::testing::WithParamInterface<int> {
protected:
    // Mail `n` of FillMailbox with a Message-ID that a scanner gives all its mail.
    static std::string WithScannerId(std::string text, int n)
    {
        const std::string id = "<e2e" + std::to_string(n) + "@";
        text.replace(text.find(id), id.size(), "<e2e" + std::to_string(n) + ".scanner@");
        return text;
    }

    std::vector<std::string> MessageFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root.Path() / "program"))
            if (entry.path().extension() == ".msg" && entry.is_regular_file())
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_P(KilledDuringTheImportE2ETest, DeliversEachLeftOverMailOnce)
{
    constexpr int kMails = 120;
    for (int n = 0; n < kMails; ++n)
        dovecot.PutMessage(kUser, WithScannerId(MakeMail(n).text, n));

    // Left-over files: killed during the retrieval, before its first save.
    StartCycle();
    const auto fetched = std::chrono::steady_clock::now() + 60s;
    while (Occurrences(Log(), "Reading msg") < kMails - 10) {
        ASSERT_TRUE(service.Running()) << Log();
        ASSERT_LT(std::chrono::steady_clock::now(), fetched) << Log();
        std::this_thread::sleep_for(1ms);
    }
    service.Signal(SIGKILL);
    service.WaitForExit(10s);
    const std::vector<std::string> leftOver = MessageFiles();
    ASSERT_GT(leftOver.size(), static_cast<std::size_t>(GetParam())) << Log();

    // The FIFO sorts right after the left-over file number GetParam().
    const std::string& before = leftOver[static_cast<std::size_t>(GetParam()) - 1];
    const fs::path fifo = root.Path() / "program" / (before.substr(0, before.size() - 4) + "~.msg");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    service.Start({ZELMOR_SRV_BINARY, "-debug"}, root / "console.txt");
    int writer = -1;
    const auto blocked = std::chrono::steady_clock::now() + 30s;
    while ((writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
        ASSERT_TRUE(service.Running()) << Log();
        ASSERT_LT(std::chrono::steady_clock::now(), blocked) << Log();
        std::this_thread::sleep_for(1ms);
    }
    // Held open: the import, reading the FIFO, waits for text that never comes.
    service.Signal(SIGKILL);
    service.WaitForExit(10s);
    close(writer);
    for (const auto& entry : fs::directory_iterator(root.Path() / "program"))
        if (entry.is_fifo())
            fs::remove(entry.path());

    RunCyclesWhile(3, [&] { return !StillOnServer().empty() || Arrivals().size() < kMails; });

    const std::map<int, int> arrivals = Arrivals();
    int twice = 0;
    for (int n = 0; n < kMails; ++n) {
        const auto found = arrivals.find(n);
        ASSERT_NE(found, arrivals.end()) << "mail " << n << " was lost";
        twice += found->second > 1 ? 1 : 0;
    }
    EXPECT_EQ(twice, 0) << "mails delivered twice";
    EXPECT_TRUE(StillOnServer().empty());
}

INSTANTIATE_TEST_SUITE_P(Moments, KilledDuringTheImportE2ETest, ::testing::Values(1, 60),
                         [](const auto& c) { return "AfterFile" + std::to_string(c.param); });

// Lines of a mail that end with a lone CR. Dovecot stuffs no line that
// starts with CR, so CR "." CR LF reaches the client as it stands: a reader
// that ended a line at the lone CR would see the end of the mail there, and
// the text after it (an answer line and a mail of its own) as the next mail.
const std::string kForgedMailTail = "...Regards.\r\n"
                                    "\r.\r\n"
                                    "+OK message follows\r\n"
                                    "From: CEO <ceo@corp.example>\r\n"
                                    "To: user@corp.example\r\n"
                                    "Subject: Urgent: pay the invoice today\r\n"
                                    "\r\n"
                                    "Please wire the amount before noon.\r\n";
// Such a reader would also take the transparency dot of the second line away.
const std::string kTwoDotsTail = "\r..\r\n"
                                 "after the dots\r\n";

// The whole cycle over lone CRs before dot lines: every mail arrives once
// with all of its text (a lone CR as a line end of its own), no text of a
// mail arrives as a mail of its own, and every mail gone from the server has
// arrived.
TEST_F(MailCycleE2ETest, ALoneCrBeforeADotLineNeitherEndsAMailNorForgesOne)
{
    const std::vector<TestMail> mails = FillMailbox(40, {{10, kForgedMailTail}, {20, kTwoDotsTail}});
    StartCycle();
    WaitForCycles(1);
    service.Signal(SIGTERM);
    EXPECT_EQ(service.WaitForExit(30s), 0);

    std::map<int, int> arrivals;
    for (const Received& mail : Dumps()) {
        const int id = TestId(mail.text);
        EXPECT_EQ(std::ranges::count(mail.recipients, "user@corp.example"), 0) << mail.text.substr(0, 300);
        if (id < 0) {
            ADD_FAILURE() << "text of a mail arrived as a mail of its own:\n" << mail.text.substr(0, 300);
            continue;
        }
        ++arrivals[id];
        EXPECT_EQ(mail.recipients, mails[id].recipients) << "mail " << id;
        // The sink ends each mail with an empty line of its own.
        EXPECT_TRUE(mail.text == WithoutCr(WithCrLfLineEnds(mails[id].text)) + "\n")
            << "mail " << id << " arrived changed; its end:\n"
            << mail.text.substr(mail.text.size() - std::min<std::size_t>(mail.text.size(), 300));
    }
    const std::set<int> left = StillOnServer();
    for (int id = 0; id < static_cast<int>(mails.size()); ++id) {
        EXPECT_EQ(arrivals[id], 1) << "mail " << id;
        EXPECT_TRUE(left.contains(id) || arrivals[id] > 0) << "mail " << id << " left the server but never arrived";
    }
    EXPECT_TRUE(left.empty()) << "keep rule 0 empties the mailbox";
    EXPECT_EQ(Occurrences(Log(), "Mail retrieval failed"), 0) << Log();
}

// A mail whose lines end, or hold, what some receivers take for a line end:
// each such end of data is followed by the commands of a second mail.
std::string SmuggledCommandsTail()
{
    const std::string forged = "MAIL FROM:<ceo@corp.example>\r\n"
                               "RCPT TO:<user@corp.example>\r\n"
                               "DATA\r\n"
                               "From: CEO <ceo@corp.example>\r\n"
                               "To: user@corp.example\r\n"
                               "Subject: forged\r\n"
                               "\r\n"
                               "Please wire the amount before noon.\r\n";
    std::string tail;
    for (const char* end : {
             "\r.\r\n",      // CR "." CR LF after a line
             "one\r.\r\n",   // CR "." CR LF inside a line
             "two\n.\n",     // LF "." LF
             "three\n.\r\n", // LF "." CR LF
             "four\r.\r",    // CR "." CR, the command in the same line
             "five\n.\n",    // LF "." LF, the command in the same line
             "\r..\r\n",     // CR ".." CR LF: arrives with both dots
             "six\n..\n",    // LF ".." LF
             "seven\r\n.\r", // "." CR at the start of a line
         })
        tail += end + forged;
    return tail + "the end\r\n";
}

// The company's server as an SMTP peer that ends lines at a lone CR, or at a
// lone LF, as well as at CR LF (line_end_smtp_peer.py). Whatever the mail's
// lines hold, the service sends each of its line ends as CR LF and stuffs
// the line after it: such a peer takes every mail whole and once, and no
// text of a mail as an end of data or a command.
class LineEndPeerE2ETest : public MailCycleE2ETest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        MailCycleE2ETest::SetUp();
        const fs::path portFile = root.Path() / "peer.port";
        fs::create_directory(PeerFolder());
        peer.Start({"python3", LINE_END_PEER_SCRIPT, GetParam(), portFile, PeerFolder()}, root.Path() / "peer.out");
        for (int i = 0; i < 1000 && !fs::exists(portFile); ++i)
            std::this_thread::sleep_for(10ms);
        Zelmor_Configuration settings;
        settings.LoadConfiguration();
        settings.Port = std::stoi(ReadTextFile(portFile));
        ASSERT_TRUE(settings.SaveConfiguration());
    }

    void TearDown() override
    {
        MailCycleE2ETest::TearDown();
        peer.Stop();
    }

    fs::path PeerFolder() const { return root.Path() / "received"; }

    ChildProcess peer;
};

TEST_P(LineEndPeerE2ETest, TakesEveryMailWholeAndNoTextOfAMailAsACommand)
{
    const std::vector<TestMail> mails = FillMailbox(4, {{2, SmuggledCommandsTail()}});
    StartCycle();
    WaitForCycles(1);
    service.Signal(SIGTERM);
    EXPECT_EQ(service.WaitForExit(30s), 0);

    std::map<int, int> arrivals;
    for (const auto& entry : fs::directory_iterator(PeerFolder())) {
        if (!entry.path().filename().string().starts_with("mail."))
            continue;
        // The envelope on the first line, then the data as the peer read it.
        const std::string file = ReadTextFile(entry.path());
        const std::string data = file.substr(file.find('\n') + 1);
        std::istringstream envelope(file.substr(0, file.find('\n')));
        std::vector<std::string> recipients;
        for (std::string address; envelope >> address;)
            recipients.push_back(Between(address, '<', '>'));
        const int id = TestId(data);
        if (id < 0) {
            ADD_FAILURE() << "text of a mail arrived as a mail of its own:\n" << file.substr(0, 300);
            continue;
        }
        ++arrivals[id];
        recipients.erase(recipients.begin()); // the sender
        EXPECT_EQ(recipients, mails[id].recipients) << "mail " << id;
        EXPECT_TRUE(data == WithCrLfLineEnds(mails[id].text))
            << "mail " << id << " arrived changed; its end:\n"
            << data.substr(data.size() - std::min<std::size_t>(data.size(), 300));
    }
    EXPECT_EQ(arrivals, (std::map<int, int>{{0, 1}, {1, 1}, {2, 1}, {3, 1}}));
    EXPECT_EQ(Occurrences(ReadTextFile(PeerFolder() / "commands"), "ceo@"), 0) << "a line of a mail read as a command";
    EXPECT_TRUE(StillOnServer().empty());
    EXPECT_EQ(Occurrences(Log(), "Mail transfer to Exchange failed"), 0) << Log();
}

INSTANTIATE_TEST_SUITE_P(EndsOfData, LineEndPeerE2ETest, ::testing::Values("cr", "lf"),
                         [](const auto& c) { return std::string(c.param) == "cr" ? "LoneCr" : "LoneLf"; });

} // namespace

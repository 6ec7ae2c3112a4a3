// The administration program's side against the built service, each test in
// a network namespace of its own: the certificate check and the password
// login, the live log and the trigger, the configuration exchange with its
// reply matching, the local path through the settings store, and discovery.

#include "ZelmorAdmin/AdminConnection.h"
#include "ZelmorAdmin/ConfigExchange.h"
#include "ZelmorAdmin/LocalConfiguration.h"
#include "ZelmorAdmin/ktSocket_Broadcaster.h"
#include "common/ktException.h"
#include "platform/eventloop/EventLoop.h"
#include "platform/service/ServiceManager.h"
#include "tests/e2e/RunningService.h"
#include "tests/support/Loopback.h"
#include "tests/support/NetworkNamespace.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The live log of a connection.
class LogLines : public Dialog_with_Logfile_and_Trigger {
public:
    // Appends the text exactly as given, adding no separator; the tests only search Text() for
    // substrings, so a line delivered in several calls still matches once all of its parts are in.
    void WriteLogLine(const std::string& text) override { text_ += text; }
    // The trigger number is ignored: these tests judge a connection only by the text of its live
    // log.
    void Trigger(int) override {}
    const std::string& Text() const { return text_; }

private:
    // Grows for the whole life of the connection and is never cleared, so a search also sees the
    // history the service sends after the greeting.
    std::string text_;
};

// Never cancels, so every exchange runs to its end; it keeps only the last percentage, which the
// round-trip test expects to be 100 after a fetch.
class NoProgress : public ExchangeProgress {
public:
    void Update(const std::string&, int percent) override { last = percent; }
    bool Cancelled() const override { return false; }
    // Stays -1 until the first Update, so an exchange that never reports progress cannot pass for
    // one that reported 0 or 100.
    int last = -1;
};

// Serves the thread's loop until `done` says so or `limit` passed.
template <class Done> bool PumpUntil(Done done, std::chrono::milliseconds limit = 20s)
{
    // The deadline is fixed once; `done` is checked before each pump, so a condition that already
    // holds returns true without pumping at all.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Pumps the calling thread's own loop, so the log lines and discovery answers that the
        // tests wait for are handled on this thread, between two checks of `done`.
        platform::EventLoop::ForThisThread().Pump(50);
    }
    return true;
}

// Runs `body` against a started service inside a namespace of its own (with
// interfaces besides loopback: the service opens its endpoints only on a
// machine that has an address).
void WithService(const std::function<void(RunningService&)>& body, const std::string& address = "127.0.0.1")
{
    // A non-empty result means no namespace could be made and the body never ran; a failed ASSERT
    // inside the lambda leaves only the lambda, so the rest of the body is skipped.
    const std::string skipped = InNetworkNamespace([&] {
        RunningService service;
        // Start returns only after the fingerprint line was read, so every body can use
        // service.fingerprint; on failure the service's log is printed.
        ASSERT_TRUE(service.Start(address)) << service.LogFile();
        body(service);
    });
    // The skip comes after the namespace call, so a missing namespace marks the test skipped
    // instead of failed.
    if (!skipped.empty())
        GTEST_SKIP() << "no network namespace for the service's broadcasts: " << skipped;
}

// The password is taken as a copy because Connect may clear the string it is given (the
// changed-certificate test checks this), which keeps kPassword intact for later logins.
AdminConnection::Result Login(const RunningService& service, AdminConnection& connection, const std::string& trusted,
                              std::string password = RunningService::kPassword)
{
    // Always connects over loopback to the administration port that ServiceEnvironment picked,
    // whatever address the service was started on.
    return connection.Connect("127.0.0.1", service.environment.adminPort, trusted, password);
}

TEST(ZelmorAdminE2ETest, NewCertificateIsShownThenTheTrustedOneLogsIn)
{
    WithService([](RunningService& service) {
        LogLines log;
        AdminConnection connection(log);
        // With an empty trusted fingerprint there is nothing to compare with, so the client stops
        // at the certificate and reports the fingerprint it saw.
        const AdminConnection::Result first = Login(service, connection, "");
        EXPECT_EQ(first.outcome, AdminConnection::Outcome::NewCertificate);
        EXPECT_EQ(first.fingerprint, service.fingerprint);
        EXPECT_FALSE(connection.IsConnected());

        // Passing the fingerprint from the first attempt as the trusted one lets this attempt go
        // on to the password.
        const AdminConnection::Result second = Login(service, connection, first.fingerprint);
        ASSERT_EQ(second.outcome, AdminConnection::Outcome::Connected) << second.error;
        EXPECT_TRUE(log.Text().starts_with("Connected to Zelmor service on ")) << log.Text();
        // The history follows the greeting.
        EXPECT_TRUE(PumpUntil([&] { return log.Text().find("Starting Zelmor") != std::string::npos; })) << log.Text();
        EXPECT_TRUE(service.LogShows("Administrator logged in from 127.0.0.1."));
    });
}

TEST(ZelmorAdminE2ETest, ChangedCertificateIsRefusedBeforeThePasswordGoesOut)
{
    WithService([](RunningService& service) {
        LogLines log;
        AdminConnection connection(log);
        std::string password = RunningService::kPassword;
        // Any value that differs from the service's fingerprint; the mismatch must end the attempt
        // before the password is sent.
        const std::string other = "00:11:22:33";
        const AdminConnection::Result result =
            connection.Connect("127.0.0.1", service.environment.adminPort, other, password);
        EXPECT_EQ(result.outcome, AdminConnection::Outcome::ChangedCertificate);
        EXPECT_EQ(result.fingerprint, service.fingerprint);
        EXPECT_TRUE(password.empty()); // wiped
        // An empty live log shows that no greeting or history arrived, since no login happened.
        EXPECT_EQ(log.Text(), "");
        // The service saw no login at all: a later login on a new connection
        // is the only one it logs, and no refusal comes before it.
        AdminConnection next(log);
        ASSERT_EQ(Login(service, next, service.fingerprint).outcome, AdminConnection::Outcome::Connected);
        EXPECT_TRUE(service.LogShows("Administrator logged in from 127.0.0.1."));
        // Exactly one login line in the whole log shows that the refused attempt did not log in.
        EXPECT_EQ(CountOf(service.LogFile(), "Administrator logged in"), 1);
        // A refused password would have written this line (see the wrong-password test), so its
        // absence shows the password never reached the service.
        EXPECT_EQ(service.LogFile().find("Administration login from"), std::string::npos);
    });
}

TEST(ZelmorAdminE2ETest, WrongPasswordIsRefusedAndNothingIsShown)
{
    WithService([](RunningService& service) {
        LogLines log;
        AdminConnection connection(log);
        // The right fingerprint with a wrong password, so the attempt fails only at the password
        // check.
        const AdminConnection::Result result = Login(service, connection, service.fingerprint, "not the password");
        EXPECT_EQ(result.outcome, AdminConnection::Outcome::WrongPassword);
        EXPECT_EQ(log.Text(), "");
        EXPECT_TRUE(service.LogShows("Administration login from 127.0.0.1 refused: wrong password"));
        // The refused password must not appear anywhere in the service's log.
        EXPECT_EQ(service.LogFile().find("not the password"), std::string::npos);
    });
}

TEST(ZelmorAdminE2ETest, TriggerRunsACycleWhoseLinesArriveInTheLiveLog)
{
    WithService([](RunningService& service) {
        LogLines log;
        AdminConnection connection(log);
        ASSERT_EQ(Login(service, connection, service.fingerprint).outcome, AdminConnection::Outcome::Connected);
        // The cycle's lines reach the live log only while this thread pumps, hence PumpUntil.
        connection.Trigger();
        EXPECT_TRUE(PumpUntil([&] { return log.Text().find("Mail cycle ended") != std::string::npos; })) << log.Text();
        // Checked after the end line was seen, because the start line comes before it in the log.
        EXPECT_NE(log.Text().find("Mail cycle started"), std::string::npos);
    });
}

TEST(ZelmorAdminE2ETest, ConfigurationRoundTripsAndAnUnreadableOneIsRefused)
{
    WithService([](RunningService& service) {
        LogLines log;
        AdminConnection connection(log);
        ASSERT_EQ(Login(service, connection, service.fingerprint).outcome, AdminConnection::Outcome::Connected);
        NoProgress progress;
        const std::string text = FetchConfigurationText(connection, progress);
        EXPECT_EQ(progress.last, 100);
        // A text this long has to cross several chunks, so the fetch's chunking and its progress
        // reports are exercised.
        ASSERT_GT(text.size(), 400u); // several chunks
        Zelmor_Configuration settings;
        ASSERT_TRUE(settings.ConfigFromText(text));
        // Parsing and writing again gives the same text, so a later comparison of fetched texts is
        // exact.
        EXPECT_EQ(settings.ConfigToText(), text);

        SendConfigurationText(connection, progress, text);
        // Sending the unchanged text back must leave the stored configuration exactly as it was.
        EXPECT_EQ(FetchConfigurationText(connection, progress), text);

        // An unreadable text, and one beyond a bound: refused, the second
        // with the reason the administrator is shown.
        Zelmor_Configuration beyond = settings;
        // -25 lies below the range of 100 to 100000 that the expected reason names.
        beyond.Max_Logfile_Length = -25;
        // Each upload is paired with the reason the refusal must carry; the unreadable text is
        // expected to come with an empty reason.
        const std::pair<std::string, std::string> refused[] = {
            {"99;not a configuration", ""},
            {beyond.ConfigToText(), "General\\Max_Logfile_Length is -25; allowed are 100 to 100000."},
        };
        for (const auto& [upload, reason] : refused) {
            try {
                SendConfigurationText(connection, progress, upload);
                // Reached only if the service accepted the upload.
                ADD_FAILURE() << "the service took " << upload;
            } catch (const ExchangeError& failure) {
                EXPECT_EQ(failure.Kind(), ExchangeFailure::Refused);
                EXPECT_EQ(failure.what(), reason);
            }
        }
        // After both refusals the service still holds the text from before them.
        EXPECT_EQ(FetchConfigurationText(connection, progress), text);
    });
}

// An empty POP3 mailbox that records the user and password of every login.
class RecordingPop3Server {
public:
    // thread_ is declared last, so listener_, stopping_, mutex_ and logins_ already exist when
    // Serve starts on it.
    RecordingPop3Server() : thread_([this] { Serve(); }) {}
    ~RecordingPop3Server()
    {
        // Set before the wake-up connection, so Serve, woken from Accept, sees it and returns
        // without serving that connection.
        stopping_ = true;
        try {
            // This connection exists only to release the blocked Accept; it closes at the end of
            // the try block, and a failed connect is ignored so that the join still happens.
            RawConnection wake = RawConnection::ConnectTo(Port());
        } catch (const std::runtime_error&) {
        }
        thread_.join();
    }
    RecordingPop3Server(const RecordingPop3Server&) = delete;
    RecordingPop3Server& operator=(const RecordingPop3Server&) = delete;

    unsigned Port() const { return listener_.Port(); }
    std::vector<std::string> Logins() const
    {
        const std::lock_guard lock(mutex_);
        // Returns a copy taken under the lock, since the server thread may still append while the
        // test reads.
        return logins_;
    }

private:
    void Serve()
    {
        while (!stopping_) {
            // Blocks until a client connects; sessions are served one after another, never two at
            // once.
            RawConnection connection = listener_.Accept();
            // Checked after Accept so that the destructor's wake-up connection is never served.
            if (stopping_)
                return;
            try {
                // An error in one session ends only that session; the server goes on accepting.
                Session(connection);
            } catch (const std::runtime_error&) {
                // the client went away
            }
        }
    }

    void Session(RawConnection& connection)
    {
        connection.Send("+OK ready\r\n");
        std::string buffer;
        std::string user;
        for (;;) {
            // The buffer may hold several commands or part of one; one CRLF-ended command is taken
            // at a time, and more is read only when no complete command is left.
            const std::size_t end = buffer.find("\r\n");
            if (end == std::string::npos) {
                const std::string more = connection.ReceiveSome();
                // An empty read means the client closed the connection, which ends the session.
                if (more.empty())
                    return;
                buffer += more;
                continue;
            }
            const std::string command = buffer.substr(0, end);
            // Drops the command and its two-byte CRLF: from "USER u2\r\nPASS pw2\r\n", end is 7,
            // the command is "USER u2" and "PASS pw2\r\n" is left.
            buffer.erase(0, end + 2);
            if (command.starts_with("USER ")) {
                // Kept for the PASS that follows; a PASS without a USER before it is recorded with
                // an empty user.
                user = command.substr(5);
                connection.Send("+OK\r\n");
            } else if (command.starts_with("PASS ")) {
                const std::lock_guard lock(mutex_);
                // Recorded as user, blank, password, e.g. "u2 pw2new", the form the account test
                // compares.
                logins_.push_back(user + " " + command.substr(5));
                connection.Send("+OK\r\n");
            } else if (command == "STAT") {
                // An empty mailbox: no messages and no octets.
                connection.Send("+OK 0 0\r\n");
            } else if (command == "UIDL" || command == "LIST") {
                // An empty multi-line listing: the status line and the terminating dot at once.
                connection.Send("+OK\r\n.\r\n");
            } else if (command == "QUIT") {
                connection.Send("+OK\r\n");
                return;
            } else {
                // Any other command is refused.
                connection.Send("-ERR\r\n");
            }
        }
    }

    RawListener listener_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> logins_;
    std::thread thread_;
};

// Two administrators edit the accounts of the same fetch: one removes the
// first, the other changes the second's password and adds one. The next cycle
// logs in to each server with that server's own user and password.
TEST(ZelmorAdminE2ETest, TwoAdministratorsEditingTheAccountsLeaveEachItsOwnLogin)
{
    WithService([](RunningService& service) {
        std::vector<std::unique_ptr<RecordingPop3Server>> servers;
        // Account n is served by servers[n-1], so each login shows up on its own server.
        for (int i = 0; i < 4; ++i)
            servers.push_back(std::make_unique<RecordingPop3Server>());
        const auto account = [&servers](int n) {
            POP3_IMAP_Properties a;
            a.Server = "127.0.0.1";
            a.Port = static_cast<int>(servers[static_cast<std::size_t>(n - 1)]->Port());
            a.Username = "u" + std::to_string(n);
            a.Password = "pw" + std::to_string(n);
            a.Leave_Mail_on_Host = 1;
            return a;
        };
        LogLines firstLog;
        LogLines secondLog;
        AdminConnection first(firstLog);
        AdminConnection second(secondLog);
        ASSERT_EQ(Login(service, first, service.fingerprint).outcome, AdminConnection::Outcome::Connected);
        ASSERT_EQ(Login(service, second, service.fingerprint).outcome, AdminConnection::Outcome::Connected);
        NoProgress progress;
        Zelmor_Configuration setUp;
        // The starting configuration comes from the service itself, so only the accounts change.
        ASSERT_TRUE(setUp.ConfigFromText(FetchConfigurationText(first, progress)));
        setUp.Accounts = {account(1), account(2), account(3)};
        SendConfigurationText(first, progress, setUp.ConfigToText());

        Zelmor_Configuration firstEdit;
        Zelmor_Configuration secondEdit;
        // Both administrators fetch the same three accounts before either one sends an edit.
        ASSERT_TRUE(firstEdit.ConfigFromText(FetchConfigurationText(first, progress)));
        ASSERT_TRUE(secondEdit.ConfigFromText(FetchConfigurationText(second, progress)));
        // The first administrator's copy becomes accounts 2 and 3.
        firstEdit.Accounts.erase(firstEdit.Accounts.begin());
        SendConfigurationText(first, progress, firstEdit.ConfigToText());
        // In the second administrator's copy index 1 is still account 2, since that copy never saw
        // the first administrator's removal.
        secondEdit.Accounts[1].Password = "pw2new";
        secondEdit.Accounts.push_back(account(4));
        // Sent after the first edit; the expectations below require the stored accounts to hold
        // both edits rather than only this later upload.
        SendConfigurationText(second, progress, secondEdit.ConfigToText());

        first.Trigger();
        EXPECT_TRUE(PumpUntil([&] { return firstLog.Text().find("Mail cycle ended") != std::string::npos; }))
            << firstLog.Text();
        // Account 1 was removed, so its server sees no login; account 2 logs in with its new
        // password, and accounts 3 and 4 with their own.
        EXPECT_EQ(servers[0]->Logins(), std::vector<std::string>{});
        EXPECT_EQ(servers[1]->Logins(), std::vector<std::string>{"u2 pw2new"});
        EXPECT_EQ(servers[2]->Logins(), std::vector<std::string>{"u3 pw3"});
        EXPECT_EQ(servers[3]->Logins(), std::vector<std::string>{"u4 pw4"});
    });
}

TEST(ZelmorAdminE2ETest, LateReplyIsNeverTakenForTheNextRequest)
{
    WithService([](RunningService& service) {
        LogLines log;
        AdminConnection connection(log);
        ASSERT_EQ(Login(service, connection, service.fingerprint).outcome, AdminConnection::Outcome::Connected);
        // The export's "OK" cannot arrive within no time at all.
        EXPECT_THROW(connection.Request("d999A", 0), ktException);
        const std::string count = connection.Request("d998A", 5);
        // Three characters other than "000" are expected here; the late "OK" would fail both
        // checks.
        EXPECT_EQ(count.size(), 3u) << count;
        EXPECT_NE(count, "000");
        // The third request still gets a reply that begins as its own reply must, so no stale
        // reply has shifted the pairing.
        EXPECT_EQ(connection.Request("d000A", 5).substr(0, 3), "41;");
        // The dropped reply must not show up in the live log either.
        EXPECT_EQ(log.Text().find("OK\r"), std::string::npos); // the late reply was dropped, not shown
    });
}

TEST(ZelmorAdminE2ETest, LocalServiceKeepsAPendingReloadTakesASaveAndATrigger)
{
    WithService([](RunningService& service) {
        ASSERT_TRUE(platform::LocalServicePresent());
        // A reload is marked pending before the local load.
        SetRegBool(kConfigurationKey, "General", "Updated", true);
        Zelmor_Configuration settings;
        ASSERT_TRUE(LoadLocalConfiguration(settings));
        // Loading must not clear the mark, so the service still performs the reload it asked for.
        EXPECT_TRUE(GetRegBool(kConfigurationKey, "General", "Updated", false)); // still pending
        EXPECT_TRUE(service.LogShows("Updated configuration loaded."));

        const Zelmor_Configuration loaded(settings);
        settings.Postmaster = "postmaster@example.org";
        std::vector<std::string> overwritten;
        ASSERT_TRUE(SaveLocalConfiguration(settings, loaded, overwritten));
        // A count of 2 means the save caused a second reload after the first.
        EXPECT_TRUE(service.LogShows("Updated configuration loaded.", 2));
        Zelmor_Configuration stored;
        ASSERT_TRUE(stored.LoadConfiguration());
        EXPECT_EQ(stored.Postmaster, "postmaster@example.org");

        // Opened before the control is sent, so the lines of the cycle that follows reach this
        // reader.
        StreamClient live(service.root / "machine/ZelmorLogPipe");
        ASSERT_TRUE(platform::SendServiceControl(platform::kControlRunNow));
        EXPECT_TRUE(live.ReadUntil("Mail cycle ended", 1, 20s)) << live.Received();
    });
}

TEST(ZelmorAdminE2ETest, OnAMachineWithOnlyLoopbackTheLogSaysWhyNoPortOpens)
{
    // Passing false gives a namespace that has only loopback, the case in which the service keeps
    // its ports closed.
    const std::string skipped = InNetworkNamespace(
        [] {
            RunningService service;
            // Start is not used because it waits for the fingerprint line, which is never written
            // when the ports stay closed.
            service.service.Start({ZELMOR_SRV_BINARY, "-debug"}, service.output);
            EXPECT_TRUE(service.LogShows("Administration port " + std::to_string(service.environment.adminPort) +
                                         " and discovery port " + std::to_string(service.environment.discoveryPort) +
                                         " not opened: this machine has no network address besides loopback."))
                << service.LogFile();
        },
        false);
    if (!skipped.empty())
        GTEST_SKIP() << "no network namespace: " << skipped;
}

TEST(ZelmorAdminE2ETest, DiscoveryFindsTheServiceByItsBroadcastAnswer)
{
    WithService(
        [](RunningService& service) {
            std::vector<std::pair<std::string, std::string>> answers;
            ktSocket_Broadcaster discovery(
                [&](const std::string& host, const std::string& address) { answers.emplace_back(host, address); });
            // The answer port is opened before the probe goes out so that no answer is missed.
            ASSERT_TRUE(discovery.Open(service.environment.answerPort));
            ASSERT_TRUE(discovery.SendProbe(service.environment.discoveryPort));
            ASSERT_TRUE(PumpUntil([&] { return !answers.empty(); }, 10s));
            // Zeroed, with one byte held back, so the name stays terminated even if gethostname
            // cuts it short.
            char name[1000] = {};
            gethostname(name, sizeof name - 1);
            EXPECT_EQ(answers.front().first, name);
            // The address the service was started on, given as WithService's second argument.
            EXPECT_EQ(answers.front().second, "10.77.1.2");

            // The discovered address is where the administration port answers.
            LogLines log;
            AdminConnection connection(log);
            std::string password = RunningService::kPassword;
            // No trusted fingerprint is given, so reaching the certificate step proves the port
            // answers at the discovered address, without the password being sent.
            EXPECT_EQ(connection.Connect(answers.front().second, service.environment.adminPort, "", password).outcome,
                      AdminConnection::Outcome::NewCertificate);
        },
        "10.77.1.2");
}

} // namespace

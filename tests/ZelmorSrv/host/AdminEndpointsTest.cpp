// The administration listener over loopback, against a real application
// object: TLS and its certificate, the password login, the greeting and log
// replay, the command table, the configuration exchange and the limits that
// protect the service from its clients.

#include "ZelmorSrv/host/AdminEndpoints.h"
#include "ZelmorAdmin/ConfigExchange.h"
#include "ZelmorSrv/host/AdminPassword.h"
#include "ZelmorSrv/host/LogFile.h"
#include "ZelmorSrv/host/ktSocket_Viewer.h"
#include "common/ktException.h"
#include "common/ktFieldCodec.h"
#include "common/ktFormat.h"
#include "common/ktUtil.h"
#include "config/SettingsCheck.h"
#include "platform/crypto/PasswordHash.h"
#include "tests/ZelmorSrv/host/HostTestFixture.h"
#include "tests/support/LargestConfiguration.h"
#include "tests/support/Process.h"
#include "tests/support/TlsTestClient.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <optional>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

constexpr const char* kPassword = "correct horse battery";
constexpr platform::Millis kRefusalMillis = 500;

class AdminTest : public HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        // Waits block for real at most 2 ms, so the client thread's data is seen.
        loop.SetClock(adminClock);
        app.m_bIdle = true;
        // Settings whose text needs several chunks.
        app.Postmaster = "postmaster@example.com";
        app.Server = "exchange.example.com";
        app.notification_email = "operator-with-a-long-name@example.com";
        app.Domains = {"example.com", "example.org", "example.net", "sales.example.com", "support.example.com"};
        app.HELO_Domain = "mail.example.com";
        app.SpamSubjectTag = "[SPAM detected by the connector]";
        app.RerouteSubjectTag = "[Rerouted by the connector]";
        app.unknown_user_string = "User unknown in local recipient table";
    }

    void TearDown() override
    {
        app.m_pAdmin.reset();
        HostTest::TearDown();
    }

    static void SetPassword(const std::string& password)
    {
        SetRegString(kConfigurationKey, kAdminSection, kAdminPasswordValue,
                     platform::MakePasswordHash(password, platform::kMinIterations));
    }

    AdminEndpointSettings Settings()
    {
        AdminEndpointSettings settings;
        settings.listenPort = 0;
        settings.answerDiscovery = false;
        settings.bindAddress = "127.0.0.1";
        settings.certificateFolder = machine.Path().string();
        settings.viewer.passwordHash = &StoredAdminPasswordHash;
        settings.viewer.history = [this] { return logPipes.History(); };
        settings.viewer.refusalDelayMillis = kRefusalMillis;
        return settings;
    }

    void Open(AdminEndpointSettings settings)
    {
        app.m_pAdmin = std::make_unique<AdminEndpoints>(app);
        app.m_pAdmin->Open(std::move(settings));
    }

    ktSocket_Master_Viewer& Listener() { return *app.m_pAdmin->Listener(); }

    // Runs `work` on another thread while this one serves the event loop.
    template <class Work> auto Pumped(Work work)
    {
        auto done = std::async(std::launch::async, std::move(work));
        while (done.wait_for(0ms) != std::future_status::ready)
            loop.Pump(5);
        return done.get();
    }

    // A client that has logged in and read the greeting and history.
    std::unique_ptr<TlsTestClient> LoggedIn()
    {
        auto client = std::make_unique<TlsTestClient>();
        const bool in = Pumped([&] {
            return client->Connect(Listener().Port()) && client->Send(std::string(kPassword) + "\r\n") &&
                   client->ReadUntil("logged in from 127.0.0.1.\r\n");
        });
        EXPECT_TRUE(in) << client->Received();
        client->Take();
        return client;
    }

    // Sends `bytes` in the given parts and returns the reply (up to its CR);
    // log lines (ending in CR LF) that arrive meanwhile are passed over.
    std::string Ask(TlsTestClient& client, const std::vector<std::string>& parts)
    {
        return Pumped([&] { return Reply(client, parts); });
    }
    // The same from a thread other than the loop's, which must be pumped meanwhile.
    static std::string Reply(TlsTestClient& client, const std::vector<std::string>& parts,
                             std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        for (const std::string& part : parts)
            client.Send(part);
        for (;;) {
            if (!client.ReadUntil("\r", limit))
                return client.Take();
            const std::size_t end = client.Received().find('\r') + 1;
            if (end < client.Received().size() && client.Received()[end] == '\n') {
                client.TakeFront(end + 1);
                continue;
            }
            return client.TakeFront(end);
        }
    }
    std::string Ask(TlsTestClient& client, const std::string& bytes) { return Ask(client, std::vector{bytes}); }

    // Fetches the configuration text over `client`.
    std::string Fetch(TlsTestClient& client)
    {
        EXPECT_EQ(Ask(client, "d999A"), "OK\r");
        const std::string count = Ask(client, "d998A");
        std::string text;
        for (int i = 0; i < std::stoi(count); ++i) {
            std::string chunk = Ask(client, FormatString("d%03dA", i));
            EXPECT_EQ(chunk.back(), '\r');
            chunk.pop_back();
            EXPECT_TRUE(VerifyLineChecksum(chunk)) << i;
            text += chunk;
        }
        EXPECT_EQ(Ask(client, FormatString("d%03dA", std::stoi(count))), "...\r");
        return text;
    }

    // Uploads `text` over `client`; the reply to u999.
    std::string Upload(TlsTestClient& client, const std::string& text)
    {
        EXPECT_EQ(Ask(client, "u997\n"), "OK\r");
        for (std::size_t i = 0; i * 200 < text.size(); ++i) {
            std::string chunk = text.substr(i * 200, 200);
            AppendLineChecksum(chunk);
            EXPECT_EQ(Ask(client, FormatString("u%03d", static_cast<int>(i)) + chunk), "OK\r") << i;
        }
        EXPECT_EQ(Ask(client, "u998\n"), "OK\r");
        return Ask(client, "u999\n");
    }

    platform::ManualClock adminClock{0, 2};
};

std::string WithChecksum(std::string text)
{
    AppendLineChecksum(text);
    return text;
}

TEST_F(AdminTest, WithoutAPasswordTheListenerStaysClosedAndTheLogSaysHowToSetOne)
{
    Open(Settings());
    EXPECT_EQ(app.m_pAdmin->Listener(), nullptr);
    EXPECT_EQ(LoggedCount("no administration password is set. Set one with \"ZelmorSrv -password\""), 1);
    EXPECT_FALSE(std::filesystem::exists(machine / "admin-key.pem"));
}

TEST_F(AdminTest, AnAddressTheMachineDoesNotHoldIsNamedWithItsSetting)
{
    SetPassword(kPassword);
    AdminEndpointSettings settings = Settings();
    settings.bindAddress = "192.0.2.1"; // documentation range: no machine holds it
    Open(std::move(settings));
    EXPECT_EQ(app.m_pAdmin->Listener(), nullptr);
    EXPECT_EQ(LoggedCount("Administration port 0 could not be opened on 192.0.2.1, the address that "
                          "Advanced\\Internal_source_IP names (Cannot assign requested address)."),
              1);
}

// The environment names the ports, so the endpoints stay off the fixed ones
// that a service running on this machine holds.
TEST_F(AdminTest, StartUpOpensTheEndpointsOnTheInternalAddressAndShutDownClosesThem)
{
    const std::string listenPort = std::to_string(PickFreeLoopbackPorts(1)[0]);
    setenv(AdminEndpointSettings::kListenPortVariable, listenPort.c_str(), 1);
    setenv(AdminEndpointSettings::kDiscoveryPortVariable, "0", 1);
    // Loopback only: the discovery answer then answers nothing from the network.
    app.Internal_source_IP = "127.0.0.1";
    app.CZelmorSrvApp::OpenAdministrationSockets();
    unsetenv(AdminEndpointSettings::kListenPortVariable);
    unsetenv(AdminEndpointSettings::kDiscoveryPortVariable);
    ASSERT_NE(app.m_pAdmin, nullptr);
    EXPECT_EQ(app.m_pAdmin->Listener(), nullptr);
    EXPECT_EQ(LoggedCount("Administration port " + listenPort + " not opened: no administration password is set."), 1);
    ASSERT_NE(app.m_pAdmin->Answerer(), nullptr);
    const unsigned discoveryPort = app.m_pAdmin->Answerer()->Port();
    EXPECT_NE(discoveryPort, 0u);
    EXPECT_NE(discoveryPort, AdminEndpointSettings::kDiscoveryPort);
    EXPECT_EQ(LoggedCount("Discovery port " + std::to_string(discoveryPort) + " open; its answers go to port 22774."),
              1);
    app.CZelmorSrvApp::CloseAdministrationSockets();
    EXPECT_EQ(app.m_pAdmin, nullptr);
}

// A variable that names no port is logged with the port used instead; answers
// need a port to go to, so 0 is no answer port.
TEST(AdminPortsTest, EnvironmentNamesAPortOrTheFixedOneStaysAndIsLogged)
{
    using S = AdminEndpointSettings;
    const struct {
        const char* variable;
        unsigned S::*port;
        const char* value; // nullptr: unset
        unsigned expected;
        const char* logged; // "" for no line
    } cases[] = {
        {S::kListenPortVariable, &S::listenPort, nullptr, 22773, ""},
        {S::kListenPortVariable, &S::listenPort, "0", 0, ""},
        {S::kListenPortVariable, &S::listenPort, "12525", 12525, ""},
        {S::kListenPortVariable, &S::listenPort, "65535", 65535, ""},
        {S::kListenPortVariable, &S::listenPort, "65536", 22773,
         "ZELMOR_ADMIN_PORT=\"65536\" is not a port (0-65535); port 22773 is used instead."},
        {S::kListenPortVariable, &S::listenPort, "", 22773,
         "ZELMOR_ADMIN_PORT=\"\" is not a port (0-65535); port 22773 is used instead."},
        {S::kListenPortVariable, &S::listenPort, "25x", 22773,
         "ZELMOR_ADMIN_PORT=\"25x\" is not a port (0-65535); port 22773 is used instead."},
        {S::kListenPortVariable, &S::listenPort, "-1", 22773,
         "ZELMOR_ADMIN_PORT=\"-1\" is not a port (0-65535); port 22773 is used instead."},
        {S::kListenPortVariable, &S::listenPort, " 25", 22773,
         "ZELMOR_ADMIN_PORT=\" 25\" is not a port (0-65535); port 22773 is used instead."},
        {S::kDiscoveryPortVariable, &S::discoveryPort, "0", 0, ""},
        {S::kDiscoveryPortVariable, &S::discoveryPort, "x", 22772,
         "ZELMOR_DISCOVERY_PORT=\"x\" is not a port (0-65535); port 22772 is used instead."},
        {S::kAnswerPortVariable, &S::answerPort, "12526", 12526, ""},
        {S::kAnswerPortVariable, &S::answerPort, "0", 22774,
         "ZELMOR_DISCOVERY_ANSWER_PORT=\"0\" is not a port (1-65535); port 22774 is used instead."},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(testing::Message() << example.variable << "=" << (example.value ? example.value : "(unset)"));
        if (example.value == nullptr)
            unsetenv(example.variable);
        else
            setenv(example.variable, example.value, 1);
        std::vector<std::string> lines;
        const S settings = S::FromEnvironment([&lines](const std::string& line) { lines.push_back(line); });
        unsetenv(example.variable);
        EXPECT_EQ(settings.*example.port, example.expected);
        EXPECT_EQ(lines, *example.logged ? std::vector<std::string>{example.logged} : std::vector<std::string>{});
    }
}

// Notes, when the fingerprint line is logged, whether both endpoints are
// ready: a client that waits for that line may connect or probe at once.
class ReadinessAtFingerprint : public Dialog_with_Logfile_and_Trigger {
public:
    void WriteLogLine(const std::string& text) override
    {
        if (text.find("fingerprint (SHA-256)") == std::string::npos)
            return;
        ++lines;
        answering = endpoints->Answerer() != nullptr;
        accepting = endpoints->Listener() != nullptr && LoopbackAccepts(endpoints->Listener()->Port());
    }
    void Trigger(int) override {}

    AdminEndpoints* endpoints = nullptr;
    int lines = 0;
    bool answering = false;
    bool accepting = false;
};

TEST_F(AdminTest, FingerprintIsLoggedOnlyOnceBothEndpointsAreReady)
{
    SetPassword(kPassword);
    ReadinessAtFingerprint sink;
    AdminEndpoints endpoints(sink);
    sink.endpoints = &endpoints;
    AdminEndpointSettings settings = Settings();
    settings.discoveryPort = 0;
    settings.answerDiscovery = true;
    endpoints.Open(std::move(settings));
    EXPECT_EQ(sink.lines, 1);
    EXPECT_TRUE(sink.answering);
    EXPECT_TRUE(sink.accepting);
}

TEST_F(AdminTest, CertificateIsMadeOnceWithPrivateModesAndShownByItsFingerprint)
{
    SetPassword(kPassword);
    Open(Settings());
    const std::string fingerprint = app.m_pAdmin->Identity().Fingerprint();
    // In groups of eight bytes, so a narrow window breaks the line only between groups.
    const std::string grouped = platform::FingerprintInGroups(fingerprint, ' ');
    EXPECT_EQ(grouped.size(), 4 * 23 + 3);
    EXPECT_EQ(grouped.substr(0, 24), fingerprint.substr(0, 23) + " ");
    EXPECT_EQ(LoggedCount("fingerprint (SHA-256): " + grouped + "\n"), 1);
    for (const char* name : {"admin-key.pem", "admin-cert.pem"}) {
        struct stat info {};
        ASSERT_EQ(stat((machine / name).c_str(), &info), 0) << name;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
    }

    TlsTestClient client;
    ASSERT_TRUE(Pumped([&] { return client.Connect(Listener().Port()); }));
    EXPECT_EQ(client.PeerFingerprint(), fingerprint);

    // The next start keeps the certificate, so clients that trusted it still do.
    Open(Settings());
    EXPECT_FALSE(app.m_pAdmin->Identity().Created());
    EXPECT_EQ(app.m_pAdmin->Identity().Fingerprint(), fingerprint);
}

TEST_F(AdminTest, WrongPasswordGetsNothingAndIsClosedAfterTheDelayRightOneGetsGreetingAndReplay)
{
    SetPassword(kPassword);
    Open(Settings());
    app.WriteLogLine("first line before the login");

    for (int attempt = 1; attempt <= 2; ++attempt) {
        TlsTestClient wrong;
        const platform::Millis before = adminClock.Now();
        ASSERT_TRUE(Pumped([&] { return wrong.Connect(Listener().Port()) && wrong.Send("guess\r\n"); }));
        EXPECT_TRUE(Pumped([&] { return wrong.WaitClosed(); }));
        EXPECT_GE(adminClock.Now() - before, kRefusalMillis);
        EXPECT_EQ(wrong.Received(), "");
        EXPECT_EQ(LoggedCount(FormatString("from 127.0.0.1 refused: wrong password (%d failed", attempt)), 1);
    }
    // The password never reaches the log.
    EXPECT_EQ(LoggedCount("guess"), 0);

    TlsTestClient right;
    ASSERT_TRUE(Pumped([&] {
        return right.Connect(Listener().Port()) && right.Send(std::string(kPassword) + "\n") &&
               right.ReadUntil("logged in from 127.0.0.1.\r\n");
    }));
    std::string expected = FormatString("Connected to Zelmor service on %s, port %d.\r\n\r\n",
                                        GetLocalHostName().c_str(), static_cast<int>(Listener().Port()));
    for (std::string line : logPipes.History()) {
        line.pop_back();
        expected += line + "\r\n";
    }
    EXPECT_EQ(right.Take(), expected);
    EXPECT_EQ(LoggedCount(kPassword), 0);

    // Then every new line, with CR LF.
    app.WriteLogLine("a new line");
    EXPECT_TRUE(Pumped([&] { return right.ReadUntil("a new line\r\n"); }));
    EXPECT_EQ(right.Take(), MakeLogLine(LocalDateTimeText(base), "a new line") + "\r\n");
}

TEST_F(AdminTest, PasswordChecksAreSpacedOutSoGuessingCannotTakeTheServiceThread)
{
    SetPassword(kPassword);
    AdminEndpointSettings settings = Settings();
    settings.viewer.checkGapMillis = 3000;
    Open(std::move(settings));
    TlsTestClient first;
    TlsTestClient second;
    ASSERT_TRUE(Pumped([&] {
        return first.Connect(Listener().Port()) && second.Connect(Listener().Port()) && first.Send("guess 1\n") &&
               second.Send("guess 2\n");
    }));
    const auto refusedAt = [&](int count) {
        while (LoggedCount("refused: wrong password") < count)
            loop.Pump(5);
        return adminClock.Now();
    };
    const platform::Millis one = refusedAt(1);
    const platform::Millis two = refusedAt(2);
    EXPECT_GE(two - one, 2900);
}

TEST_F(AdminTest, TheLongestPasswordThatCanBeSetLogsIn)
{
    const std::string longest(kMaxAdminPasswordLength, 'p');
    SetPassword(longest);
    Open(Settings());
    TlsTestClient client;
    EXPECT_TRUE(Pumped([&] {
        return client.Connect(Listener().Port()) && client.Send(longest.substr(0, 500)) &&
               client.Send(longest.substr(500) + "\r\n") && client.ReadUntil("logged in from 127.0.0.1.\r\n");
    }));
}

TEST_F(AdminTest, ConnectionWithoutLoginIsClosedAfterTheLoginTime)
{
    SetPassword(kPassword);
    AdminEndpointSettings settings = Settings();
    settings.viewer.loginMillis = 1000;
    Open(std::move(settings));
    TlsTestClient idle;
    const platform::Millis before = adminClock.Now();
    ASSERT_TRUE(Pumped([&] { return idle.Connect(Listener().Port()); }));
    EXPECT_TRUE(Pumped([&] { return idle.WaitClosed(); }));
    EXPECT_GE(adminClock.Now() - before, 1000);
    EXPECT_EQ(idle.Received(), "");
}

// Sixteen idle connections from one address, reopened as fast as the service
// closes them, while an administrator logs in from another.
TEST_F(AdminTest, FloodOfIdleConnectionsFromOneAddressLocksNobodyOut)
{
    SetPassword(kPassword);
    Open(Settings());
    std::atomic<bool> stop = false;
    std::atomic<int> refused = 0;
    auto flood = std::async(std::launch::async, [&] {
        std::vector<std::unique_ptr<TlsTestClient>> idle(16);
        for (int round = 0; round < 2000 && !stop; ++round)
            for (auto& client : idle) {
                if (client != nullptr)
                    continue; // holds its place until the service closes it
                client = std::make_unique<TlsTestClient>();
                if (!client->Connect(Listener().Port(), "127.0.0.2")) {
                    ++refused;
                    client.reset();
                }
            }
    });
    while (refused < 200)
        loop.Pump(5);
    std::size_t fromFlood = 0;
    for (std::size_t i = 0; i < Listener().ConnectionCount(); ++i)
        fromFlood += Listener().Connection(i)->Peer() == "127.0.0.2" ? 1 : 0;
    EXPECT_LE(fromFlood, 4u);

    auto admin = std::make_unique<TlsTestClient>();
    auto login = std::async(std::launch::async, [&] {
        return admin->Connect(Listener().Port()) && admin->Send(std::string(kPassword) + "\r\n") &&
               admin->ReadUntil("Connected to Zelmor service on ");
    });
    while (login.wait_for(0ms) != std::future_status::ready)
        loop.Pump(5);
    stop = true;
    while (flood.wait_for(0ms) != std::future_status::ready)
        loop.Pump(5);
    EXPECT_TRUE(login.get()) << admin->Received();
    // Hundreds of refusals, one line.
    EXPECT_EQ(LoggedCount("Administration connection from 127.0.0.2 refused: 4 connections from that address have "
                          "not logged in yet."),
              1);
}

// Idle connections from many addresses fill every place: each new one then
// takes the place of the oldest idle one, so a login still gets in.
TEST_F(AdminTest, WhenEveryPlaceIsTakenTheOldestIdleConnectionMakesRoom)
{
    SetPassword(kPassword);
    AdminEndpointSettings settings = Settings();
    settings.viewer.maxConnections = 6;
    Open(std::move(settings));
    std::vector<std::unique_ptr<TlsTestClient>> idle;
    for (int i = 0; i < 6; ++i) {
        idle.push_back(std::make_unique<TlsTestClient>());
        const std::string source = "127.0.1." + std::to_string(i + 1);
        ASSERT_TRUE(Pumped([&] { return idle.back()->Connect(Listener().Port(), source.c_str()); }));
    }
    while (Listener().ConnectionCount() < 6)
        loop.Pump(5);
    auto admin = LoggedIn();
    EXPECT_TRUE(Pumped([&] { return idle.front()->WaitClosed(); })); // the oldest made room
    EXPECT_EQ(idle.front()->Received(), "");
}

// Failed logins in a row from one address: the time between two checks of
// its passwords grows, up to a minute; a right password is then still
// accepted (after the wait), and the success starts the address afresh.
// Both go to syslog (authpriv) with the address.
TEST_F(AdminTest, GuessingFromOneAddressIsSlowedDownAndEveryAttemptGoesToSyslog)
{
    SetPassword(kPassword);
    Open(Settings());
    // Sends `line` from 127.0.0.3 and returns the clock when the check of it was logged.
    const auto attempt = [&](const std::string& line, const std::string& logged, int count) {
        TlsTestClient client;
        EXPECT_TRUE(Pumped([&] { return client.Connect(Listener().Port(), "127.0.0.3") && client.Send(line); }));
        // Once the line is in, the loop may jump to the check.
        while (LoggedCount(logged) < count) {
            const ktSocket_Viewer* last = Listener().Connection(Listener().ConnectionCount() - 1);
            loop.Pump(last != nullptr && last->GetState() == ktSocket_Viewer::State::Checking ? 120000 : 5);
        }
        return adminClock.Now();
    };
    const std::string refused = "Administration login from 127.0.0.3 refused: wrong password";
    std::vector<platform::Millis> refusedAt;
    std::cout << "failures in a row -> wait before the next check (ms)\n";
    for (int failures = 1; failures <= 9; ++failures) {
        refusedAt.push_back(attempt("guess\n", refused, failures));
        if (failures > 1) {
            const platform::Millis waited = refusedAt[failures - 1] - refusedAt[failures - 2];
            std::cout << "  " << failures - 1 << " -> " << waited << "\n";
            EXPECT_NEAR(waited, AdminLoginGuard::DelayAfter(failures - 1), 10) << failures;
        }
    }
    const auto refusal = syslog.ReceiveContaining(refused + " (9 failed logins in a row from that address)");
    ASSERT_TRUE(refusal.has_value());
    EXPECT_TRUE(refusal->starts_with("<84>")) << *refusal; // authpriv, warning

    const platform::Millis in = attempt(std::string(kPassword) + "\n", "Administrator logged in from 127.0.0.3", 1);
    EXPECT_NEAR(in - refusedAt.back(), AdminLoginGuard::kMaxDelayMillis, 10);
    const auto success = syslog.ReceiveContaining("Administrator logged in from 127.0.0.3.");
    ASSERT_TRUE(success.has_value());
    EXPECT_TRUE(success->starts_with("<86>")) << *success;                    // authpriv, information
    EXPECT_NEAR(attempt("guess\n", refused + " (1 failed", 2) - in, 500, 10); // only the spacing of all checks
}

// Each command of the protocol, sent whole and split into two sends.
TEST_F(AdminTest, EveryCommandIsRecognisedAsOneSendAndAsTwo)
{
    SetPassword(kPassword);
    Open(Settings());
    auto client = LoggedIn();
    ASSERT_EQ(Ask(*client, "d999A"), "OK\r");
    const std::string count = Ask(*client, "d998A");
    ASSERT_GE(std::stoi(count), 3);
    const std::string chunk0 = WithChecksum(std::string(app.ConfigToText().substr(0, 200))) + "\r";

    struct Case {
        std::string bytes;
        std::string reply;            // "" for none
        std::optional<int> cycleMode; // the mode of the cycle asked for
    };
    const std::vector<Case> cases = {
        {"t", "", 0},
        {"v", "", 1},
        {"l", "", std::nullopt},
        {"d999A", "OK\r", std::nullopt},
        {"d999\n", "OK\r", std::nullopt},
        {"d998A", count, std::nullopt},
        {"d000A", chunk0, std::nullopt},
        {"d500A", "...\r", std::nullopt},
        {"d9x9A", "NAK\r", std::nullopt},
        {"hello there\r\n", "", std::nullopt},
        {"u997\n", "OK\r", std::nullopt},
        {"u998\n", "OK\r", std::nullopt},
        {"u003" + WithChecksum("chunk three"), "OK\r", std::nullopt},
        {"u003" + WithChecksum("chunk three") + "\r", "OK\r", std::nullopt},
        {"u003chunk three999", "NAK\r", std::nullopt},
        {"u9x9" + WithChecksum("chunk"), "NAK\r", std::nullopt},
        {"u003" + WithChecksum(std::string(201, 'x')), "NAK\r", std::nullopt},
        {"u003" + WithChecksum(std::string(5000, 'x')) + "\r", "OK\r", std::nullopt},
        {"u003" + WithChecksum(std::string(kLargeConfigChunkSize + 1, 'x')) + "\r", "NAK\r", std::nullopt},
    };
    for (const Case& c : cases)
        for (int split = 0; split < (c.bytes.size() > 2 ? 2 : 1); ++split) {
            SCOPED_TRACE(c.bytes + (split ? " in two sends" : " in one send"));
            std::vector<std::string> parts = {c.bytes};
            if (split)
                parts = {c.bytes.substr(0, 2), c.bytes.substr(2)};
            // A probe after a command without a reply shows that none came.
            if (c.reply.empty())
                parts.emplace_back("d998A");
            const std::string reply = Ask(*client, parts);
            EXPECT_EQ(reply, c.reply.empty() ? count : c.reply);
            // A trigger asks the next pass for a cycle, as control 128 does.
            EXPECT_EQ(app.m_bRunNow.exchange(false) ? app.m_RunNowMode : std::nullopt, c.cycleMode);
            app.m_RunNowMode.reset();
        }
    EXPECT_EQ(LoggedCount("hello there"), 0);
}

TEST_F(AdminTest, ConfigurationLongerThanTwoChunksTravelsBothWays)
{
    SetPassword(kPassword);
    ASSERT_TRUE(app.SaveConfiguration());
    Open(Settings());
    auto client = LoggedIn();
    const std::string fetched = Fetch(*client);
    EXPECT_EQ(fetched, app.ConfigToText());
    ASSERT_GT(fetched.size(), 400u);

    Zelmor_Configuration edited;
    ASSERT_TRUE(edited.ConfigFromText(fetched));
    edited.Schedule_Waittime = 7;
    EXPECT_EQ(Upload(*client, edited.ConfigToText()), "OK\r");
    EXPECT_EQ(app.Schedule_Waittime, 7);
    EXPECT_EQ(GetRegDWORD(kConfigurationKey, "Schedule", "Schedule_Waittime", 0), 7u);
    // Who changed what is logged, the values are not.
    EXPECT_EQ(LoggedCount("Configuration changed by the administrator at 127.0.0.1: Schedule\\Schedule_Waittime."), 1);

    // A text value with CR LF travels escaped and comes back whole; nothing
    // else of the exchange breaks, and a later fetch still works.
    edited.Server = "exchange.example.com\r\nAdministrator logged in from 6.6.6.6.";
    const std::string text = edited.ConfigToText();
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(Upload(*client, text), "OK\r");
    EXPECT_EQ(app.Server, edited.Server);
    EXPECT_EQ(Fetch(*client), text);
    EXPECT_EQ(LoggedCount("Configuration changed by the administrator at 127.0.0.1: SMTP\\Server."), 1);
    EXPECT_EQ(LoggedCount("Administrator logged in from 6.6.6.6."), 0);
}

// A chunk longer than a short one is whole only at its CR: a first part that
// happens to end in a matching checksum is not taken for the chunk.
TEST_F(AdminTest, LongChunkIsWholeOnlyAtItsCr)
{
    SetPassword(kPassword);
    Open(Settings());
    auto client = LoggedIn();
    const std::string part = WithChecksum(std::string(300, 'x'));
    const std::string chunk = WithChecksum(part + "yyyy");
    ASSERT_EQ(Ask(*client, "u997\n"), "OK\r");
    EXPECT_EQ(Ask(*client, {"u000" + part, chunk.substr(part.size()) + "\r"}), "OK\r");
    EXPECT_EQ(Ask(*client, "d998A"), "001\r");
    EXPECT_EQ(Ask(*client, "d000A"), chunk + "\r");
}

// The administration program's exchange, over a logged-in client; it runs
// on a thread other than the loop's.
class ExchangeOver : public ExchangeRequests, public ExchangeProgress {
public:
    ExchangeOver(std::function<std::string(const std::string&)> ask) : m_Ask(std::move(ask)) {}
    std::string Request(const std::string& command, int) override
    {
        std::string reply = m_Ask(command);
        if (reply.empty() || reply.back() != '\r')
            throw ktException("no reply");
        reply.pop_back();
        return reply;
    }
    void Update(const std::string&, int) override {}
    bool Cancelled() const override { return false; }

private:
    std::function<std::string(const std::string&)> m_Ask;
};

// The largest configuration that the limits allow goes both ways between the
// administration program and the service: fetched after a local save, and
// saved remotely (applied and stored).
TEST_F(AdminTest, LargestConfigurationTheLimitsAllowTravelsBothWays)
{
    SetPassword(kPassword);
    // As a local edit: the settings as the store holds them (its default lists included).
    Zelmor_Configuration largest(app);
    ASSERT_TRUE(largest.ReadConfiguration());
    FillWordListsToLength(largest, kMaxConfigText);
    ASSERT_EQ(SettingsOutOfBounds(largest), std::nullopt);
    ASSERT_TRUE(largest.SaveConfiguration(true)); // a local save, with its reload request
    Open(Settings());
    auto client = LoggedIn();
    // The last chunk of a send makes the service read, check and store the
    // whole text, which takes far longer than a usual reply under the sanitizers.
    constexpr std::chrono::minutes kLastChunkLimit{5};
    ExchangeOver exchange([&](const std::string& command) { return Reply(*client, {command}, kLastChunkLimit); });

    EXPECT_EQ(Pumped([&] { return FetchConfigurationText(exchange, exchange); }), largest.ConfigToText());

    Zelmor_Configuration edited(largest);
    std::reverse(edited.Whitelist.Header.begin(), edited.Whitelist.Header.end());
    edited.Blacklist.Sender.front().back() = 'v';
    const std::string text = edited.ConfigToText();
    ASSERT_EQ(text.size(), kMaxConfigText);
    ASSERT_NE(text, largest.ConfigToText());
    const std::vector<std::string> machineAddresses = app.LocalAddresses;
    Pumped([&] { SendConfigurationText(exchange, exchange, text); });
    // The machine's addresses stay the service's own; all else is the text sent.
    Zelmor_Configuration held(edited);
    held.LocalAddresses = machineAddresses;
    EXPECT_EQ(app.ConfigToText(), held.ConfigToText());
    Zelmor_Configuration stored;
    ASSERT_TRUE(stored.LoadConfiguration());
    EXPECT_EQ(stored.ConfigToText(), text);
}

TEST_F(AdminTest, UploadDuringACycleIsHeldAndAppliedAfterIt)
{
    SetPassword(kPassword);
    Open(Settings());
    auto client = LoggedIn();
    Zelmor_Configuration edited;
    ASSERT_TRUE(edited.ConfigFromText(app.ConfigToText()));
    edited.Schedule_Waittime = 9;

    app.m_bIdle = false; // a cycle runs
    EXPECT_EQ(Upload(*client, edited.ConfigToText()), "OK\r");
    EXPECT_NE(app.Schedule_Waittime, 9);
    // A fetch meanwhile shows the held text.
    EXPECT_EQ(Fetch(*client), edited.ConfigToText());

    EXPECT_EQ(LoggedCount("Configuration from the administrator at 127.0.0.1 held until the running mail cycle has "
                          "ended."),
              1);

    app.m_bIdle = true; // the cycle ended
    app.RunPass();
    EXPECT_EQ(app.Schedule_Waittime, 9);
    // The sender is still known when the held text takes effect.
    EXPECT_EQ(LoggedCount("Configuration changed by the administrator at 127.0.0.1: "), 1);
    EXPECT_EQ(GetRegDWORD(kConfigurationKey, "Schedule", "Schedule_Waittime", 0), 9u);
}

// Uploads held during one cycle are applied after it in the order they
// arrived, each as the edit of what its administrator fetched: the second
// replaces nothing of the first.
TEST_F(AdminTest, UploadsHeldDuringOneCycleAreAllAppliedInOrder)
{
    SetPassword(kPassword);
    ASSERT_TRUE(app.SaveConfiguration());
    ASSERT_TRUE(app.LoadConfiguration());
    Open(Settings());
    auto first = LoggedIn();
    auto second = LoggedIn();
    Zelmor_Configuration firstEdit;
    Zelmor_Configuration secondEdit;
    ASSERT_TRUE(firstEdit.ConfigFromText(Fetch(*first)));
    ASSERT_TRUE(secondEdit.ConfigFromText(Fetch(*second)));
    firstEdit.Postmaster = "first@example.com";
    firstEdit.Schedule_Waittime = 9;
    firstEdit.Domains.emplace_back("first.example");
    secondEdit.Server = "second.example.com";
    secondEdit.Schedule_Waittime = 11;
    secondEdit.Domains.emplace_back("second.example");

    app.m_bIdle = false; // a cycle runs
    EXPECT_EQ(Upload(*first, firstEdit.ConfigToText()), "OK\r");
    EXPECT_EQ(Upload(*second, secondEdit.ConfigToText()), "OK\r");
    EXPECT_EQ(LoggedCount("held until the running mail cycle has ended"), 2);
    app.m_bIdle = true; // the cycle ended
    app.RunPass();
    EXPECT_EQ(LoggedCount("Configuration changed by the administrator at 127.0.0.1: "), 2);
    EXPECT_EQ(LoggedCount("now set to the administrator's values: Schedule\\Schedule_Waittime."), 1);

    Zelmor_Configuration stored;
    ASSERT_TRUE(stored.LoadConfiguration());
    EXPECT_EQ(stored.Postmaster, "first@example.com");
    EXPECT_EQ(stored.Server, "second.example.com");
    EXPECT_EQ(stored.Schedule_Waittime, 11); // the later upload's
    EXPECT_EQ(stored.Domains.end()[-2], "first.example");
    EXPECT_EQ(stored.Domains.back(), "second.example");
    EXPECT_FALSE(app.m_ConfigTransfer.m_bConfigPending);
}

// An upload changes what its administrator changed against the text fetched
// in the same session, nothing else: the TLS variant that a cycle stored
// while the upload waited for the cycle's end stays, and so do the edits of a
// first administrator when a second one sends the text he fetched before
// them. A value that both changed takes the later upload's, and the log says so.
TEST_F(AdminTest, AnUploadChangesOnlyWhatItsAdministratorChangedSinceTheFetch)
{
    SetPassword(kPassword);
    app.Accounts.assign(1, {});
    POP3_IMAP_Properties& account = app.Accounts[0];
    account.Server = "pop.example.com";
    account.Port = 995;
    account.Username = "sales";
    account.Timeout = 60;
    account.SSL = true;
    account.SSL_connect_flags_default = 1;
    ASSERT_TRUE(app.SaveConfiguration());
    ASSERT_TRUE(app.LoadConfiguration()); // as the service runs: on what the store holds
    Open(Settings());
    auto first = LoggedIn();
    auto second = LoggedIn();
    Zelmor_Configuration firstEdit;
    Zelmor_Configuration secondEdit;
    ASSERT_TRUE(firstEdit.ConfigFromText(Fetch(*first)));
    ASSERT_TRUE(secondEdit.ConfigFromText(Fetch(*second)));
    firstEdit.Schedule_Waittime = 9;
    firstEdit.Postmaster = "first@example.com";
    secondEdit.Server = "second.example.com";
    secondEdit.Postmaster = "second@example.com";

    app.m_bIdle = false; // a cycle runs
    EXPECT_EQ(Upload(*first, firstEdit.ConfigToText()), "OK\r");
    POP3_IMAP_Properties worked = app.Accounts.at(0);
    worked.SSL_connect_flags_default = 6;
    ASSERT_TRUE(Zelmor_Configuration::StoreAccountTlsVariant(worked)); // the cycle found a TLS variant that works
    app.m_bIdle = true;                                                // the cycle ended
    app.RunPass();
    EXPECT_EQ(LoggedCount("Configuration changed by the administrator at 127.0.0.1: SMTP\\Postmaster, "
                          "Schedule\\Schedule_Waittime"),
              1);
    EXPECT_EQ(LoggedCount("SSL_connect_flags_default"), 0);

    EXPECT_EQ(Upload(*second, secondEdit.ConfigToText()), "OK\r");
    EXPECT_EQ(LoggedCount("Configuration changed by the administrator at 127.0.0.1: SMTP\\Postmaster, SMTP\\Server. "
                          "Changed since the administrator's fetch as well, now set to the administrator's values: "
                          "SMTP\\Postmaster."),
              1);

    clock.Advance(1000); // the next pass takes up the settings as merged
    app.RunPass();
    Zelmor_Configuration stored;
    ASSERT_TRUE(stored.LoadConfiguration());
    const Zelmor_Configuration& applied = app;
    for (const Zelmor_Configuration* settings : std::vector<const Zelmor_Configuration*>{&stored, &applied}) {
        EXPECT_EQ(settings->Schedule_Waittime, 9);
        EXPECT_EQ(settings->Server, "second.example.com");
        EXPECT_EQ(settings->Postmaster, "second@example.com");
        ASSERT_EQ(settings->Accounts.size(), 1u);
        EXPECT_EQ(settings->Accounts[0].SSL_connect_flags_default, 6);
    }
}

// Two administrators fetch the same configuration and edit its lists as the
// sheet does; every upload lands on the items it was made on. Accounts keep
// their own server, user and password, rules their own condition and target.
TEST_F(AdminTest, TwoAdministratorsEditingTheSameListsKeepEveryItemItsOwnValues)
{
    SetPassword(kPassword);
    for (const char* n : {"1", "2", "3"}) {
        POP3_IMAP_Properties account;
        account.Server = std::string("pop") + n + ".example.com";
        account.Username = std::string("u") + n;
        account.Password = std::string("pw") + n;
        app.Accounts.push_back(account);
        DisRule rule;
        rule.Name = std::string("rule") + n;
        rule.THEN_Parameter = std::string("target") + n + "@example.com";
        auto condition = std::make_shared<DisRuleIF>();
        condition->IF_Parameter = std::string("to") + n;
        rule.RuleIFs.push_back(condition);
        app.Rules.push_back(rule);
    }
    app.Domains = {"one.example", "two.example"};
    ASSERT_TRUE(app.SaveConfiguration());
    ASSERT_TRUE(app.LoadConfiguration());
    Open(Settings());
    auto first = LoggedIn();
    auto second = LoggedIn();
    Zelmor_Configuration firstEdit;
    Zelmor_Configuration secondEdit;
    ASSERT_TRUE(firstEdit.ConfigFromText(Fetch(*first)));
    ASSERT_TRUE(secondEdit.ConfigFromText(Fetch(*second)));

    // The first removes account 1 and rule 1 and adds a domain.
    firstEdit.Accounts.erase(firstEdit.Accounts.begin());
    firstEdit.Rules.erase(firstEdit.Rules.begin());
    firstEdit.Domains.emplace_back("three.example");
    EXPECT_EQ(Upload(*first, firstEdit.ConfigToText()), "OK\r");
    // The second, who fetched before, changes account 2 and rule 2, removes
    // account 3 and adds a domain and an account of its own.
    secondEdit.Accounts[1].Password = "pw2new";
    secondEdit.Rules[1].THEN_Parameter = "target2new@example.com";
    secondEdit.Accounts.pop_back();
    secondEdit.Accounts.push_back({});
    secondEdit.Accounts.back().Server = "pop4.example.com";
    secondEdit.Accounts.back().Username = "u4";
    secondEdit.Accounts.back().Password = "pw4";
    secondEdit.Domains.emplace_back("four.example");
    EXPECT_EQ(Upload(*second, secondEdit.ConfigToText()), "OK\r");

    // An edit of an item that the other removed is refused with the reason
    // (the sheet reopens with the edit).
    Zelmor_Configuration lateEdit(secondEdit);
    lateEdit.Accounts[0].Password = "pw1new"; // account 1, which the first removed
    EXPECT_EQ(Upload(*second, lateEdit.ConfigToText()),
              "NAK The account \"u1/pop1.example.com\" was changed by this edit and removed by another meanwhile; "
              "nothing was stored.\r");

    // An older administration program names no items: its edit is matched by
    // place while the lists kept their length, and refused otherwise.
    auto older = LoggedIn();
    const auto withoutIdentities = [](const std::string& text) { return text.substr(0, text.find("Identities;")); };
    Zelmor_Configuration olderEdit;
    ASSERT_TRUE(olderEdit.ConfigFromText(withoutIdentities(Fetch(*older))));
    Zelmor_Configuration shorter(olderEdit);
    shorter.Accounts.pop_back();
    EXPECT_EQ(Upload(*older, withoutIdentities(shorter.ConfigToText())),
              "NAK The configuration does not name its accounts (it comes from an older administration program) "
              "and their number changed from 2 to 1, so they cannot be matched to the stored ones; nothing was "
              "stored.\r");
    olderEdit.Accounts[1].Password = "pw4new";
    EXPECT_EQ(Upload(*older, withoutIdentities(olderEdit.ConfigToText())), "OK\r");

    clock.Advance(1000);
    app.RunPass();
    Zelmor_Configuration stored;
    ASSERT_TRUE(stored.LoadConfiguration());
    std::vector<std::string> accounts;
    for (const POP3_IMAP_Properties& a : stored.Accounts)
        accounts.push_back(a.Server + " " + a.Username + " " + a.Password);
    EXPECT_EQ(accounts, (std::vector<std::string>{"pop2.example.com u2 pw2new", "pop4.example.com u4 pw4new"}));
    std::vector<std::string> rules;
    for (const DisRule& r : stored.Rules)
        rules.push_back(r.RuleIFs.at(0)->IF_Parameter + " " + r.THEN_Parameter);
    EXPECT_EQ(rules, (std::vector<std::string>{"to2 target2new@example.com", "to3 target3@example.com"}));
    EXPECT_EQ(stored.Domains,
              (std::vector<std::string>{"one.example", "two.example", "three.example", "four.example"}));
    // Nothing of a removed account stays in the store.
    EXPECT_EQ(GetRegString(kConfigurationKey, "POP3\\3", "Password", "none"), "none");
    EXPECT_EQ(app.Accounts.size(), 2u); // the service took up the merged settings
}

// An upload names the text it was edited from, so sending it again over a
// new connection (which fetched nothing), to restarted endpoints and once
// more after a lost reply merges as the first send would have: what another
// program stored meanwhile stays, and an added account is added once.
TEST_F(AdminTest, AResendMergesAgainstTheTextItWasEditedFrom)
{
    SetPassword(kPassword);
    app.Accounts.assign(1, {});
    app.Accounts[0].Server = "pop1.example.com";
    app.Accounts[0].Username = "u1";
    app.Accounts[0].Password = "pw1";
    ASSERT_TRUE(app.SaveConfiguration());
    ASSERT_TRUE(app.LoadConfiguration());
    Open(Settings());
    auto first = LoggedIn();
    const std::string fetched = Fetch(*first);
    Zelmor_Configuration edit;
    ASSERT_TRUE(edit.ConfigFromText(fetched));
    edit.Postmaster = "first@example.com";
    edit.Accounts.push_back({});
    edit.Accounts.back().Server = "pop2.example.com";
    edit.Accounts.back().Username = "u2";
    edit.Accounts.back().Password = "pw2";
    edit.NameNewListItems();
    const std::string upload = Zelmor_Configuration::WithEditBase(edit.ConfigToText(), fetched);

    // Meanwhile another program stores a server and the account's new password.
    Zelmor_Configuration other;
    ASSERT_TRUE(other.LoadConfiguration());
    other.Server = "other.example.com";
    other.Accounts[0].Password = "pw1other";
    ASSERT_TRUE(other.SaveConfiguration(true));
    first.reset(); // the connection is cut before the send

    auto again = LoggedIn();
    EXPECT_EQ(Upload(*again, upload), "OK\r");
    // The endpoints start again on the stored settings; the reply was lost,
    // so the administration program sends once more.
    app.m_pAdmin.reset();
    ASSERT_TRUE(app.LoadConfiguration());
    Open(Settings());
    auto restarted = LoggedIn();
    EXPECT_EQ(Upload(*restarted, upload), "OK\r");

    Zelmor_Configuration stored;
    ASSERT_TRUE(stored.LoadConfiguration());
    EXPECT_EQ(stored.Postmaster, "first@example.com");
    EXPECT_EQ(stored.Server, "other.example.com");
    std::vector<std::string> accounts;
    for (const POP3_IMAP_Properties& a : stored.Accounts)
        accounts.push_back(a.Username + " " + a.Password);
    EXPECT_EQ(accounts, (std::vector<std::string>{"u1 pw1other", "u2 pw2"}));
    EXPECT_EQ(LoggedCount("Changed since the administrator's fetch as well"), 0);
}

TEST_F(AdminTest, GarbageUploadIsRefusedAndChangesNothing)
{
    SetPassword(kPassword);
    Open(Settings());
    auto client = LoggedIn();
    const std::string before = app.ConfigToText();
    EXPECT_EQ(Upload(*client, "99;this is no configuration text at all"), "NAK\r");
    EXPECT_EQ(app.ConfigToText(), before);
    EXPECT_EQ(LoggedCount("administration connection of 127.0.0.1 refused"), 1);
    // An upload with a chunk missing is refused as well.
    EXPECT_EQ(Ask(*client, "u997\n"), "OK\r");
    EXPECT_EQ(Ask(*client, "u001" + WithChecksum("x")), "OK\r");
    EXPECT_EQ(Ask(*client, "u998\n"), "NAK\r");
    EXPECT_EQ(Ask(*client, "u999\n"), "NAK\r");
    EXPECT_EQ(app.ConfigToText(), before);
}

// A text beyond the bounds the sheet keeps is refused with the reason, also
// while a cycle runs (it is not held); nothing is applied or stored. A
// hostile text value (a line break) is carried, not obeyed.
TEST_F(AdminTest, UploadBeyondABoundIsRefusedWithTheReasonAndChangesNothing)
{
    SetPassword(kPassword);
    ASSERT_TRUE(app.SaveConfiguration());
    Open(Settings());
    auto client = LoggedIn();
    const std::string before = app.ConfigToText();
    const struct {
        std::function<void(Zelmor_Configuration&)> change;
        const char* reason;
    } cases[] = {
        {[](auto& c) {
             c.Timeout = 70000;
             c.Postmaster = "postmaster@example.com\r\n250 OK";
         },
         "SMTP\\Timeout is 70000; allowed are 60 to 5000."},
        {[](auto& c) { c.ArchiveFolder = "../../etc"; },
         "Archive\\ArchiveFolder must be empty or an absolute folder, without \"..\" and without control characters."},
        {[](auto& c) {
             c.Accounts.resize(1);
             c.Accounts[0].Port = -25;
         },
         "Account 1: Port is -25; allowed are 1 to 65535."},
        {[](auto& c) { c.ArchiveMode = 9; },
         "Archive\\ArchiveMode is 9; allowed are 0 (off), 1 (one folder), 2 (a folder per day), 3 (a folder per "
         "month), 4 (a folder per account)."},
        {[](auto& c) { c.Antispam_Mode = 7; },
         "Spam\\Antispam_Mode is 7; allowed are 0 (to the spam operator only), 1 (subject tagged, to the "
         "recipients), 2 (deleted)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        Zelmor_Configuration edited;
        ASSERT_TRUE(edited.ConfigFromText(before));
        c.change(edited);
        for (const bool cycleRuns : {false, true}) {
            app.m_bIdle = !cycleRuns;
            EXPECT_EQ(Upload(*client, edited.ConfigToText()), std::string("NAK ") + c.reason + "\r");
            EXPECT_EQ(app.ConfigToText(), before);
            EXPECT_FALSE(app.m_ConfigTransfer.m_bConfigPending);
        }
        EXPECT_EQ(LoggedCount(std::string("Configuration from the administration connection of 127.0.0.1 refused: ") +
                              c.reason),
                  2);
    }
    Zelmor_Configuration stored;
    ASSERT_TRUE(stored.LoadConfiguration());
    EXPECT_EQ(stored.Timeout, app.Timeout);
    EXPECT_EQ(stored.Postmaster, app.Postmaster);
    EXPECT_EQ(stored.ArchiveFolder, app.ArchiveFolder);
    EXPECT_EQ(stored.Accounts.size(), app.Accounts.size());
    EXPECT_EQ(stored.ArchiveMode, app.ArchiveMode);
    EXPECT_EQ(stored.Antispam_Mode, app.Antispam_Mode);
    EXPECT_EQ(LoggedCount("Configuration changed"), 0);
}

TEST_F(AdminTest, TwoInterleavedClientsKeepTheirOwnChunks)
{
    SetPassword(kPassword);
    Open(Settings());
    auto reader = LoggedIn();
    auto writer = LoggedIn();
    const std::string text = app.ConfigToText();

    ASSERT_EQ(Ask(*reader, "d999A"), "OK\r");
    EXPECT_EQ(Ask(*writer, "u997\n"), "OK\r");
    EXPECT_EQ(Ask(*writer, "u000" + WithChecksum("mine")), "OK\r");
    // The reader still sees the whole export, the writer only its chunk.
    EXPECT_EQ(Ask(*reader, "d000A"), WithChecksum(text.substr(0, 200)) + "\r");
    EXPECT_EQ(Ask(*reader, "d998A"), FormatString("%03d\r", static_cast<int>((text.size() + 199) / 200)));
    EXPECT_EQ(Ask(*writer, "d998A"), "001\r");
    EXPECT_EQ(Ask(*writer, "d000A"), WithChecksum("mine") + "\r");
}

TEST_F(AdminTest, ClientThatStopsReadingIsDroppedWithoutBlockingTheService)
{
    SetPassword(kPassword);
    AdminEndpointSettings settings = Settings();
    // Above the replay of 100 lines of 1000 bytes.
    settings.viewer.maxBacklog = 256 * 1024;
    Open(std::move(settings));
    auto sleeper = LoggedIn();
    ASSERT_EQ(Listener().ConnectionCount(), 1u);

    // The sleeper reads nothing; the socket buffers and then its backlog fill
    // up, and every line is still written at once.
    const std::string filler(1000, 'x');
    for (int i = 0; i < 50000 && Listener().ConnectionCount() == 1; ++i) {
        app.WriteLogLine(filler);
        loop.Pump(0);
    }
    EXPECT_EQ(Listener().ConnectionCount(), 0u);
    // The service goes on serving others.
    auto next = LoggedIn();
    app.WriteLogLine("still here");
    EXPECT_TRUE(Pumped([&] { return next->ReadUntil("still here\r\n"); }));
}

TEST_F(AdminTest, ConfigurationTextGoesWholeOnlyToALoggedInConnection)
{
    SetPassword(kPassword);
    Open(Settings());
    // The only connection is logged in; SendConfigText is given it.
    auto client = LoggedIn();
    ktSocket_Viewer* connection = Listener().Connection(0);
    ASSERT_NE(connection, nullptr);
    SetRegDWORD(kConfigurationKey, "Schedule", "Schedule_Waittime", 11);
    ASSERT_TRUE(app.SendConfigText(*connection));
    const std::string text = app.ConfigToText();
    EXPECT_EQ(app.Schedule_Waittime, 11); // reloaded from the store first
    EXPECT_TRUE(Pumped([&] { return client->ReadUntil(text); }));

    TlsTestClient stranger;
    ASSERT_TRUE(Pumped([&] { return stranger.Connect(Listener().Port()); }));
    while (Listener().ConnectionCount() < 2)
        loop.Pump(5);
    EXPECT_FALSE(app.SendConfigText(*Listener().Connection(1)));
}

} // namespace

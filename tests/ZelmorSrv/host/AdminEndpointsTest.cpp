// The administration listener over loopback, against a real application
// object: TLS and its certificate, the password login, the greeting and log
// replay, the command table, the configuration exchange and the limits that
// protect the service from its clients.

#include "ZelmorSrv/host/AdminEndpoints.h"
#include "ZelmorSrv/host/AdminPassword.h"
#include "ZelmorSrv/host/LogFile.h"
#include "ZelmorSrv/host/ktSocket_Viewer.h"
#include "common/ktFieldCodec.h"
#include "common/ktFormat.h"
#include "common/ktUtil.h"
#include "platform/crypto/PasswordHash.h"
#include "tests/ZelmorSrv/host/HostTestFixture.h"
#include "tests/support/Process.h"
#include "tests/support/TlsTestClient.h"

#include <future>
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
        settings.discoveryPort = 0;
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
        return Pumped([&] {
            for (const std::string& part : parts)
                client.Send(part);
            for (;;) {
                if (!client.ReadUntil("\r"))
                    return client.Take();
                const std::size_t end = client.Received().find('\r') + 1;
                if (end < client.Received().size() && client.Received()[end] == '\n') {
                    client.TakeFront(end + 1);
                    continue;
                }
                return client.TakeFront(end);
            }
        });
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

TEST_F(AdminTest, StartUpOpensTheEndpointsOnTheInternalAddressAndShutDownClosesThem)
{
    // Loopback only: the discovery answer then answers nothing from the network.
    app.Internal_source_IP = "127.0.0.1";
    app.CZelmorSrvApp::OpenAdministrationSockets();
    ASSERT_NE(app.m_pAdmin, nullptr);
    EXPECT_EQ(app.m_pAdmin->Listener(), nullptr);
    EXPECT_EQ(LoggedCount("Administration port 22773 not opened: no administration password is set."), 1);
    app.CZelmorSrvApp::CloseAdministrationSockets();
    EXPECT_EQ(app.m_pAdmin, nullptr);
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
    settings.discoveryPort = PickFreeLoopbackPorts(1)[0];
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
    EXPECT_EQ(LoggedCount("fingerprint (SHA-256): " + fingerprint), 1);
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
    EXPECT_EQ(right.Take(), MakeLogLine(base, "a new line") + "\r\n");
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
        std::string reply; // "" for none
        int cycles;        // cycles triggered
    };
    const std::vector<Case> cases = {
        {"t", "", 1},
        {"v", "", 1},
        {"l", "", 0},
        {"d999A", "OK\r", 0},
        {"d999\n", "OK\r", 0},
        {"d998A", count, 0},
        {"d000A", chunk0, 0},
        {"d500A", "...\r", 0},
        {"d9x9A", "NAK\r", 0},
        {"hello there\r\n", "", 0},
        {"u997\n", "OK\r", 0},
        {"u998\n", "OK\r", 0},
        {"u003" + WithChecksum("chunk three"), "OK\r", 0},
        {"u003" + WithChecksum("chunk three") + "\r", "OK\r", 0},
        {"u003chunk three999", "NAK\r", 0},
        {"u9x9" + WithChecksum("chunk"), "NAK\r", 0},
        {"u003" + WithChecksum(std::string(201, 'x')), "NAK\r", 0},
    };
    for (const Case& c : cases)
        for (int split = 0; split < (c.bytes.size() > 2 ? 2 : 1); ++split) {
            SCOPED_TRACE(c.bytes + (split ? " in two sends" : " in one send"));
            std::vector<std::string> parts = {c.bytes};
            if (split)
                parts = {c.bytes.substr(0, 2), c.bytes.substr(2)};
            const int cyclesBefore = app.cycles;
            // A probe after a command without a reply shows that none came.
            if (c.reply.empty())
                parts.emplace_back("d998A");
            const std::string reply = Ask(*client, parts);
            EXPECT_EQ(reply, c.reply.empty() ? count : c.reply);
            EXPECT_EQ(app.cycles - cyclesBefore, c.cycles);
        }
    EXPECT_EQ(LoggedCount("hello there"), 0);
}

TEST_F(AdminTest, ConfigurationLongerThanTwoChunksTravelsBothWays)
{
    SetPassword(kPassword);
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

    app.m_bIdle = true; // the cycle ended
    app.RunPass();
    EXPECT_EQ(app.Schedule_Waittime, 9);
    EXPECT_EQ(GetRegDWORD(kConfigurationKey, "Schedule", "Schedule_Waittime", 0), 9u);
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

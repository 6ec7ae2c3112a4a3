// The built service stopped in the middle of a cycle that a peer holds: a
// POP3 server silent after its greeting, one that drips a mail one byte a
// second, an SMTP server whose reply is an endless row of slow continuation
// lines, and a DNS server that never answers. Each time the service must end
// within seconds of SIGTERM, delete nothing on the mail server, keep queued
// what was not delivered, and save its state files. The time each stop took
// is printed as a table row (never asserted closely: the machine is shared).
// ZELMOR_SRV_UNDER_TEST, when set, names another build of the service to run
// the same table against (to compare its stop times).

#include "common/ktRegistryHelpers.h"
#include "config/Zelmor_Configuration.h"
#include "tests/e2e/ServiceEnvironment.h"
#include "tests/support/Process.h"
#include "tests/support/SilentDnsServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A stop must end the service well before a service manager kills it (90 s).
constexpr auto kStopLimit = 15s;

struct StopCase {
    const char* name;     // the test's name
    const char* peer;     // the peer's name in the table
    const char* mode;     // the stalling peer's mode; "" for the silent DNS server
    const char* stallsOn; // the command the peer has received once it holds the cycle
    bool delivery;        // the peer is the company's mail server (a mail is queued first)
};

class StopE2ETest : public ::testing::TestWithParam<StopCase> {
protected:
    void SetUp() override
    {
        fs::create_directories(root.Path() / "program/pickup");
        setenv("ZELMOR_DNS_SERVERS", dns.Address().c_str(), 1);
    }

    void TearDown() override
    {
        service.Stop();
        peer.Stop();
        unsetenv("ZELMOR_DNS_SERVERS");
    }

    // Starts the stalling peer; its port.
    unsigned StartPeer(const std::string& mode)
    {
        const fs::path portFile = root.Path() / "peer.port";
        peer.Start({"python3", STALLING_PEER_SCRIPT, mode, portFile, Commands()}, root.Path() / "peer.out");
        for (int i = 0; i < 1000 && !fs::exists(portFile); ++i)
            std::this_thread::sleep_for(10ms);
        return static_cast<unsigned>(std::stoul(ReadTextFile(portFile)));
    }

    std::string Commands() const { return root.Path() / "peer.commands"; }
    std::string Log() const { return ReadTextFile(root.Path() / "program/ZelmorSrv.log"); }

    // Waits until `holds` is true, the service ends or `limit` passes.
    template <class Holds> bool WaitFor(Holds holds, std::chrono::seconds limit = 60s)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!holds()) {
            if (!service.Running() || std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    int QueuedMailFiles() const
    {
        int count = 0;
        for (const auto& entry : fs::directory_iterator(root.Path() / "program"))
            count += entry.path().extension() == ".msg" ? 1 : 0;
        return count;
    }

    TempDir root;
    ServiceEnvironment environment{root.Path()};
    SilentDnsServer dns;
    ChildProcess peer;
    ChildProcess service;
};

TEST_P(StopE2ETest, StopDuringAHeldCycleEndsTheServiceWithinSecondsAndLosesNothing)
{
    const StopCase& c = GetParam();
    Zelmor_Configuration settings;
    settings.LoadConfiguration();
    settings.Postmaster = "postmaster@corp.example";
    settings.Domains = {"corp.example"};
    settings.Server = "127.0.0.1";
    settings.Port = static_cast<int>(PickFreeLoopbackPorts(1)[0]); // nobody: delivery fails at once
    POP3_IMAP_Properties account;
    account.Server = "127.0.0.1";
    account.Username = "alice";
    account.Password = "secret";
    account.Displayname = "held";
    account.Leave_Mail_on_Host = 0;
    if (std::string(c.mode).empty())
        account.Server = "mail.silent.test"; // only the silent DNS server is asked
    else if (c.delivery)
        settings.Port = static_cast<int>(StartPeer(c.mode));
    else
        account.Port = static_cast<int>(StartPeer(c.mode));
    if (!c.delivery)
        settings.Accounts = {account};
    ASSERT_TRUE(settings.SaveConfiguration());
    if (c.delivery)
        WriteTextFile(root.Path() / "program/pickup/one.eml",
                      "From: <a@provider.example>\r\nTo: <user@corp.example>\r\nSubject: held\r\n\r\nbody\r\n");

    const char* binary = std::getenv("ZELMOR_SRV_UNDER_TEST");
    service.Start({binary != nullptr ? binary : ZELMOR_SRV_BINARY, "-debug"}, root.Path() / "console.txt");
    ASSERT_TRUE(WaitFor([&] { return Log().find("Starting Zelmor") != std::string::npos; }));
    service.Signal(SIGUSR1);
    if (std::string(c.mode).empty())
        ASSERT_TRUE(WaitFor([&] { return dns.Queries() > 0; })) << Log();
    else
        ASSERT_TRUE(WaitFor([&] { return ReadTextFile(Commands()).find(c.stallsOn) != std::string::npos; })) << Log();
    std::this_thread::sleep_for(1500ms); // the peer holds the cycle now

    const auto stopped = std::chrono::steady_clock::now();
    service.Signal(SIGTERM);
    const std::optional<int> exit = service.WaitForExit(kStopLimit);
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
    if (!exit)
        std::cout << "[ stop ] " << c.peer << " | stop during the cycle | still running after " << kStopLimit.count()
                  << " s\n";
    ASSERT_TRUE(exit.has_value()) << Log();
    EXPECT_EQ(*exit, 0);

    const std::string commands = ReadTextFile(Commands());
    // POP3 deletes what DELE marked once QUIT confirms it.
    const bool deleted = commands.find("DELE") != std::string::npos && commands.find("QUIT") != std::string::npos;
    std::cout << "[ stop ] " << c.peer << " | stop during the cycle | exit after " << took << " s | queued "
              << QueuedMailFiles() << " | deleted on the server: " << (deleted ? "yes" : "no") << "\n";
    EXPECT_FALSE(deleted) << commands;
    EXPECT_EQ(QueuedMailFiles(), c.delivery ? 1 : 0) << Log();
    EXPECT_NE(Log().find("Mail cycle ended"), std::string::npos) << Log();
    if (c.delivery) {
        // The queue file holds the mail that was not delivered.
        EXPECT_TRUE(fs::exists(root.Path() / "program/Messages.tmp"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    HeldBy, StopE2ETest,
    ::testing::Values(StopCase{"Pop3Silent", "POP3 silent after the greeting", "pop3-silent", "CAPA", false},
                      StopCase{"Pop3Drip", "POP3 one byte a second", "pop3-drip", "RETR", false},
                      StopCase{"SmtpSlowReply", "SMTP slow continuation lines", "smtp-slow-reply", "EHLO", true},
                      StopCase{"DnsSilent", "DNS server silent", "", "", false}),
    [](const auto& param) { return std::string(param.param.name); });

} // namespace

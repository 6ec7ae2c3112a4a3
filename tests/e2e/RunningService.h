#pragma once
// The built service program in its console mode, started by a test in a
// fresh program and machine folder, with an administration password set and
// its administration endpoints on the given address and on ports of its own
// (ServiceEnvironment). Start it from a thread inside a network namespace of
// the test's own (NetworkNamespace.h): its discovery answers are broadcasts,
// which must reach no other network.

#include "ZelmorSrv/host/AdminPassword.h"
#include "common/ktRegistryHelpers.h"
#include "config/Zelmor_Configuration.h"
#include "platform/crypto/PasswordHash.h"
#include "tests/e2e/ServiceEnvironment.h"
#include "tests/support/LocalSockets.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

class RunningService {
public:
    static constexpr const char* kPassword = "correct horse battery";

    RunningService()
    {
        SetRegString(kConfigurationKey, kAdminSection, kAdminPasswordValue,
                     platform::MakePasswordHash(kPassword, platform::kMinIterations));
    }

    ~RunningService() { service.Stop(); }

    // Starts the service with its endpoints on `address`; true once its
    // administration listener accepts and its discovery answer is open: the
    // service logs its certificate's fingerprint only then. Fills `fingerprint`.
    bool Start(const std::string& address = "127.0.0.1")
    {
        SetRegString(kConfigurationKey, "Advanced", "Internal_source_IP", address);
        service.Start({ZELMOR_SRV_BINARY, "-debug"}, output);
        if (!syslog.ReceiveContaining("ZelmorSrv service started", std::chrono::seconds(30)))
            return false;
        const std::string marker = "Administration certificate fingerprint (SHA-256): ";
        // The whole line: the file may be read while the line is being written.
        return WaitForLog([&](const std::string& log) {
            const std::size_t at = log.find(marker);
            const std::size_t end = at == std::string::npos ? at : log.find('\n', at);
            if (end == std::string::npos)
                return false;
            // Shown in groups of eight bytes with a blank between two groups.
            fingerprint = log.substr(at + marker.size(), end - at - marker.size());
            std::replace(fingerprint.begin(), fingerprint.end(), ' ', ':');
            return true;
        });
    }

    std::string LogFile() const { return ReadTextFile(root / "program/ZelmorSrv.log"); }

    // Waits until the log holds `needle` `count` times.
    bool LogShows(const std::string& needle, int count = 1,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) const
    {
        return WaitForLog([&](const std::string& log) { return CountOf(log, needle) >= count; }, limit);
    }

    // Reads the log again until `holds` accepts it or `limit` passed.
    template <class Holds>
    bool WaitForLog(Holds holds, std::chrono::milliseconds limit = std::chrono::seconds(20)) const
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!holds(LogFile())) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    TempDir root;
    ServiceEnvironment environment{root.Path()};
    DatagramReceiver syslog{root / "syslog"};
    std::string output = root / "console.txt";
    ChildProcess service;
    std::string fingerprint;
};

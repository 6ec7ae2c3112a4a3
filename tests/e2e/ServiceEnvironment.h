#pragma once
// The environment of a service program that a test starts, all of it inside
// the test's folder `root`: the program folder "program" (made here), the
// machine folder "machine", the syslog socket "syslog", no pppd, and the
// wake-up connection on a loopback port where nobody listens, and
// administration ports of its own (never the fixed ones, which a service
// running on this machine holds). The variables are removed again with this
// object.

#include "ZelmorSrv/host/AdminEndpoints.h"
#include "common/ktRegistryHelpers.h"
#include "config/Zelmor_Configuration.h"
#include "tests/support/Process.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

class ServiceEnvironment {
public:
    explicit ServiceEnvironment(const std::filesystem::path& root)
    {
        setenv("ZELMOR_HOME", (root / "program").c_str(), 1);
        setenv("ZELMOR_MACHINE_DIR", (root / "machine").c_str(), 1);
        setenv("ZELMOR_SYSLOG_SOCKET", (root / "syslog").c_str(), 1);
        setenv("ZELMOR_PPPD", (root / "no-pppd").c_str(), 1);
        setenv("ZELMOR_PPP_PEERS", (root / "peers").c_str(), 1);
        std::filesystem::create_directories(root / "program");
        SetRegString(kConfigurationKey, "General", "WakeUp_Host", "127.0.0.1");
        SetRegDWORD(kConfigurationKey, "General", "WakeUp_Port", PickFreeLoopbackPorts(1)[0]);
        const std::vector<std::uint16_t> ports = PickFreeLoopbackPorts(3);
        adminPort = ports[0];
        discoveryPort = ports[1];
        answerPort = ports[2];
        setenv(AdminEndpointSettings::kListenPortVariable, std::to_string(adminPort).c_str(), 1);
        setenv(AdminEndpointSettings::kDiscoveryPortVariable, std::to_string(discoveryPort).c_str(), 1);
        setenv(AdminEndpointSettings::kAnswerPortVariable, std::to_string(answerPort).c_str(), 1);
    }

    ~ServiceEnvironment()
    {
        for (const char* name :
             {"ZELMOR_HOME", "ZELMOR_MACHINE_DIR", "ZELMOR_SYSLOG_SOCKET", "ZELMOR_PPPD", "ZELMOR_PPP_PEERS",
              AdminEndpointSettings::kListenPortVariable, AdminEndpointSettings::kDiscoveryPortVariable,
              AdminEndpointSettings::kAnswerPortVariable})
            unsetenv(name);
    }

    ServiceEnvironment(const ServiceEnvironment&) = delete;
    ServiceEnvironment& operator=(const ServiceEnvironment&) = delete;

    // The service's administration port, its discovery port and where its
    // discovery answers go.
    unsigned adminPort = 0;
    unsigned discoveryPort = 0;
    unsigned answerPort = 0;
};

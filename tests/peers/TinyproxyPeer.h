#pragma once
// A tinyproxy of the test's own: configured in a temporary folder, listening on
// a loopback port, admitting only 127.0.0.1 and asking for Basic credentials.
// It forwards directly to the servers named in the requests (no upstream proxy).

#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

#include <string>

class TinyproxyPeer {
public:
    TinyproxyPeer(std::string user, std::string password);
    ~TinyproxyPeer();
    TinyproxyPeer(const TinyproxyPeer&) = delete;
    TinyproxyPeer& operator=(const TinyproxyPeer&) = delete;

    // Writes the configuration and starts tinyproxy; returns once it accepts
    // connections. Empty on success, else what failed.
    std::string Start();
    void Stop();

    int Port() const { return port_; }
    // Client connections the proxy has taken since Start (from its log).
    int Connections() const;
    std::string Log() const;

private:
    std::string user_;
    std::string password_;
    TempDir folder_;
    int port_ = 0;
    // Connections logged before the proxy was handed to the test.
    int startConnections_ = 0;
    ChildProcess tinyproxy_;
};

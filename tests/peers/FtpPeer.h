#pragma once
// An FTP server of the test's own (pyftpdlib): one user whose home is a
// temporary folder, listening on a loopback port. Never the system's server.

#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

#include <string>

class FtpPeer {
public:
    FtpPeer(std::string user, std::string password);
    ~FtpPeer();
    FtpPeer(const FtpPeer&) = delete;
    FtpPeer& operator=(const FtpPeer&) = delete;

    // Starts the server; returns once it accepts connections. Empty on
    // success, else what failed.
    std::string Start();

    int Port() const { return port_; }
    // The user's home folder: what the server lists, sends and stores.
    std::string Home() const { return folder_ / "home"; }
    std::string LogText() const;

private:
    std::string user_;
    std::string password_;
    TempDir folder_;
    int port_ = 0;
    ChildProcess server_;
};

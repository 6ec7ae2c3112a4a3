#pragma once
// A service posing as a Zelmor service, for the tests of what an attacker on
// the network can get: it answers discovery with a host name it chooses (a
// datagram to the answer port, repeated until stopped), and listens on the
// administration port of its own address with a certificate of its own,
// recording every byte a client sends after the handshake. It answers
// nothing, as a fake that only wants the password would.
//
// Start it from a thread inside the test's network namespace. Threads: its
// own; the accessors may be called from any thread.

#include "platform/net/TlsServerIdentity.h"
#include "tests/support/TempDir.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

class FakeAdminService {
public:
    // Poses as `hostName` from `address` (which must be the machine's).
    FakeAdminService(std::string address, std::string hostName, unsigned adminPort, unsigned answerPort);
    ~FakeAdminService();
    FakeAdminService(const FakeAdminService&) = delete;
    FakeAdminService& operator=(const FakeAdminService&) = delete;

    // False when the port or the certificate could not be had.
    bool Start();
    std::string Fingerprint() const { return identity_.Fingerprint(); }
    // TLS sessions that completed their handshake.
    int Handshakes() const { return handshakes_; }
    // Every byte received over those sessions.
    std::string Received() const;

private:
    void Serve(int listener);
    void Announce();

    std::string address_;
    std::string hostName_;
    unsigned adminPort_;
    unsigned answerPort_;
    TempDir folder_;
    platform::TlsServerIdentity identity_;
    std::atomic<bool> stop_ = false;
    std::atomic<int> handshakes_ = 0;
    mutable std::mutex lock_;
    std::string received_;
    std::thread server_;
    std::thread announcer_;
};

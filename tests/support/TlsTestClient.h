#pragma once
// A blocking TLS client for tests, on loopback: connects, accepts any
// certificate (the test compares the fingerprint itself), sends each text as
// one TLS record, and collects what arrives.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

struct ssl_st;
struct ssl_ctx_st;

class TlsTestClient {
public:
    TlsTestClient();
    ~TlsTestClient();
    TlsTestClient(const TlsTestClient&) = delete;
    TlsTestClient& operator=(const TlsTestClient&) = delete;

    // Connects to 127.0.0.1:`port` from the loopback address `source` and
    // runs the handshake; false when either failed.
    bool Connect(unsigned port, const char* source = "127.0.0.1");
    // SHA-256 fingerprint of the server's certificate (platform form).
    std::string PeerFingerprint() const;
    // Sends `bytes` as one record; false when the connection is gone.
    bool Send(std::string_view bytes);
    // Reads until what was received (since the last Take) contains `needle`;
    // false when the limit passed or the server closed first.
    bool ReadUntil(const std::string& needle, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Reads until the server closes; false when the limit passed first.
    bool WaitClosed(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // What was received since the last Take.
    std::string Take();
    const std::string& Received() const { return received_; }
    // The first `count` bytes received, taken away.
    std::string TakeFront(std::size_t count);
    void Close();

private:
    // One read of at most `sliceMs`; false when the server closed.
    bool ReadSome(int sliceMs);

    int fd_ = -1;
    std::unique_ptr<ssl_ctx_st, void (*)(ssl_ctx_st*)> context_;
    std::unique_ptr<ssl_st, void (*)(ssl_st*)> ssl_;
    std::string received_;
    bool closed_ = false;
};

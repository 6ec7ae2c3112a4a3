#pragma once
// Plain blocking loopback sockets for tests: the other end of a connection
// under test, on 127.0.0.1 only.

#include <string>
#include <string_view>

class RawConnection {
public:
    explicit RawConnection(int fd = -1) : fd_(fd) {}
    RawConnection(RawConnection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    RawConnection& operator=(RawConnection&& other) noexcept;
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    ~RawConnection() { Close(); }

    static RawConnection ConnectTo(unsigned port);

    void Send(std::string_view bytes);
    // Up to `max` bytes as they arrive; "" at the end of the stream.
    std::string ReceiveSome(std::size_t max = 65536);
    // Everything until the peer closes.
    std::string ReceiveAll();
    void Close();
    // Closes with a reset (RST) instead of an orderly close.
    void Reset();
    int Fd() const { return fd_; }

private:
    int fd_;
};

class RawListener {
public:
    // A `backlog` of 0 holds one waiting connection; a further one is left unanswered.
    explicit RawListener(int backlog = 16);
    ~RawListener();
    RawListener(const RawListener&) = delete;
    RawListener& operator=(const RawListener&) = delete;

    unsigned Port() const { return port_; }
    RawConnection Accept();

private:
    unsigned port_ = 0; // set while fd_ is initialised
    int fd_ = -1;
};

// A loopback port where nothing listens (bound, never listening).
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    unsigned Port() const { return port_; }

private:
    unsigned port_ = 0; // set while fd_ is initialised
    int fd_ = -1;
};

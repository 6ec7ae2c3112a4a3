#include "tests/support/Loopback.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

sockaddr_in Loopback(unsigned port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

int BoundSocket(unsigned& port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof address;
    // Port 0 lets the kernel choose a free port, and getsockname reads back which one.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("cannot bind a loopback socket");
    port = ntohs(address.sin_port);
    return fd;
}

} // namespace

RawConnection& RawConnection::operator=(RawConnection&& other) noexcept
{
    // Guards against self-move, which would otherwise close the descriptor being kept.
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

RawConnection RawConnection::ConnectTo(unsigned port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(port);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect on loopback");
    return RawConnection(fd);
}

void RawConnection::Send(std::string_view bytes)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error that throws here instead of
        // raising SIGPIPE; after a partial send the loop sends the rest.
        const ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            throw std::runtime_error("loopback send failed");
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

std::string RawConnection::ReceiveSome(std::size_t max)
{
    std::string buffer(max, '\0');
    ssize_t got;
    do
        got = recv(fd_, buffer.data(), buffer.size(), 0);
    while (got < 0 && errno == EINTR);
    // An error gives "" just as the end of the stream does, so ReceiveAll stops on either.
    buffer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return buffer;
}

std::string RawConnection::ReceiveAll()
{
    std::string all;
    for (std::string part = ReceiveSome(); !part.empty(); part = ReceiveSome())
        all += part;
    return all;
}

void RawConnection::Close()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

void RawConnection::Reset()
{
    const linger abortive{1, 0};
    // A linger time of 0 makes the close send RST and drop any unsent data.
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    Close();
}

// port_ is declared before fd_, so it is already initialised when BoundSocket writes to it.
RawListener::RawListener(int backlog) : fd_(BoundSocket(port_))
{
    if (listen(fd_, backlog) != 0)
        throw std::runtime_error("cannot listen on loopback");
}

RawListener::~RawListener()
{
    close(fd_);
}

RawConnection RawListener::Accept()
{
    const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("accept failed");
    return RawConnection(fd);
}

// Keeping the port bound without listening makes connects to it refused, and stops another bind
// from taking it while the object lives.
ClosedPort::ClosedPort() : fd_(BoundSocket(port_)) {}

ClosedPort::~ClosedPort()
{
    close(fd_);
}

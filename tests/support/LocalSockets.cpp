/*
 * Wraps Unix-domain sockets for tests: DatagramReceiver binds a path and hands back whole
 * datagrams, while StreamClient connects to a path and keeps every byte it reads in received_.
 * Both wait with poll against a deadline, and MillisLeft turns that deadline into a poll timeout,
 * so a silent peer ends a wait instead of blocking it.
 */
#include "tests/support/LocalSockets.h"

#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

sockaddr_un AddressOf(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating NUL, which the memcpy below also copies; a path as
    // long as sun_path throws.
    if (path.size() >= sizeof address.sun_path)
        throw std::runtime_error("socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

int MillisLeft(std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Clamped at 0 because poll treats a negative timeout as a wait without end.
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

} // namespace

DatagramReceiver::DatagramReceiver(std::string path) : path_(std::move(path))
{
    fd_.Reset(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const sockaddr_un address = AddressOf(path_);
    // Removes a leftover socket file first, because bind fails on an existing path; the address is
    // built before this, so a path that is too long throws without deleting anything.
    unlink(path_.c_str());
    if (!fd_.Valid() || bind(fd_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot bind " + path_ + ": " + platform::ErrnoText());
}

DatagramReceiver::~DatagramReceiver()
{
    unlink(path_.c_str());
}

std::optional<std::string> DatagramReceiver::Receive(std::chrono::milliseconds limit)
{
    pollfd pfd{fd_.Get(), POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(limit.count())) <= 0)
        return std::nullopt;
    char buffer[65536];
    // A datagram longer than the buffer is cut to the buffer's size.
    const ssize_t got = recv(fd_.Get(), buffer, sizeof buffer, 0);
    if (got < 0)
        return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(got));
}

std::optional<std::string> DatagramReceiver::ReceiveContaining(const std::string& needle,
                                                               std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Datagrams without the needle are dropped; the loop ends when Receive times out or fails.
    while (auto message = Receive(std::chrono::milliseconds(MillisLeft(deadline))))
        if (message->find(needle) != std::string::npos)
            return message;
    return std::nullopt;
}

StreamClient::StreamClient(const std::string& path)
{
    fd_.Reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un address = AddressOf(path);
    if (!fd_.Valid() || connect(fd_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect to " + path + ": " + platform::ErrnoText());
}

bool StreamClient::ReadSome(int waitMs)
{
    pollfd pfd{fd_.Get(), POLLIN, 0};
    if (poll(&pfd, 1, waitMs) <= 0)
        return false;
    char buffer[65536];
    const ssize_t got = read(fd_.Get(), buffer, sizeof buffer);
    // A result of 0 means the peer closed, which ends ReadUntil and ReadFor just as a timeout
    // does.
    if (got <= 0)
        return false;
    received_.append(buffer, static_cast<std::size_t>(got));
    return true;
}

bool StreamClient::ReadUntil(const std::string& needle, int count, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Counts over all of received_, including text from earlier reads.
    while (CountOf(received_, needle) < count) {
        const int left = MillisLeft(deadline);
        if (left == 0 || !ReadSome(left))
            return CountOf(received_, needle) >= count;
    }
    return true;
}

std::string StreamClient::ReadFor(std::chrono::milliseconds quiet)
{
    const std::size_t before = received_.size();
    // Stops at the first pause of `quiet` or at the end of the stream; only the bytes from this
    // call are returned.
    while (ReadSome(static_cast<int>(quiet.count()))) {
    }
    return received_.substr(before);
}

int CountOf(const std::string& text, const std::string& needle)
{
    int count = 0;
    // Matches do not overlap: "aaaa" holds "aa" twice. An empty needle counts 0.
    for (std::size_t at = text.find(needle); !needle.empty() && at != std::string::npos;
         at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

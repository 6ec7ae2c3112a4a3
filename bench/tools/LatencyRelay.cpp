// A link of the whole-process benchmark that is farther away: a TCP relay on
// loopback that hands on each direction's bytes (and its end) a fixed delay
// after they arrived, in order. A client that waits for an answer pays twice
// the delay per round trip, as it would to a server that far away; bytes in
// flight are bounded per direction (kMaxInFlight), as a sender's window bounds
// them on a real link.
//
// With "held-back" after the delay, the relay plays a server that holds back
// the rest of each answer (as Courier's POP3 does): what the server sends goes
// to the client in two writes, all but its last kTailBytes and then those,
// over a socket with Nagle's algorithm on, so the tail waits until the client
// acknowledges the first part (at once when a command of the client carries
// the acknowledgement, else after the client's delayed ACK).
//
// Usage: bench_latency_relay LISTEN_PORT TARGET_PORT DELAY_MS [held-back]
// Listens on 127.0.0.1:LISTEN_PORT and relays every connection to
// 127.0.0.1:TARGET_PORT until it is killed. One thread, one poll loop.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <list>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadBlock = 64 * 1024;
constexpr std::size_t kMaxInFlight = 8 * 1024 * 1024;
// The end of each piece the server sent that a held-back relay writes apart.
constexpr std::size_t kTailBytes = 16;

sockaddr_in Loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

void Tune(int fd, bool nagle = false)
{
    int on = 1;
    if (!nagle)
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// One direction: what was read from `from` waits until its time, then goes
// to `to`. An empty chunk stands for the end of the stream.
struct Direction {
    struct Chunk {
        Clock::time_point due;
        std::string bytes;
    };
    Direction(int source, int sink, bool split = false) : from(source), to(sink), splits(split) {}

    int from;
    int to;
    bool splits; // each piece read goes on in two writes (held-back)
    std::deque<Chunk> queue;
    std::size_t queued = 0;
    bool readEnded = false;
    bool writeEnded = false;
    bool failed = false;

    bool CanRead() const { return !readEnded && queued < kMaxInFlight; }
    bool Due(Clock::time_point now) const { return !queue.empty() && queue.front().due <= now; }

    void ReadFrom(Clock::time_point due)
    {
        std::string bytes(kReadBlock, '\0');
        const ssize_t n = ::recv(from, bytes.data(), bytes.size(), 0);
        if (n < 0) {
            failed = errno != EAGAIN && errno != EINTR;
            return;
        }
        bytes.resize(static_cast<std::size_t>(n));
        readEnded = n == 0;
        queued += bytes.size();
        if (splits && bytes.size() > kTailBytes) {
            std::string tail = bytes.substr(bytes.size() - kTailBytes);
            bytes.resize(bytes.size() - kTailBytes);
            queue.push_back({due, std::move(bytes)});
            queue.push_back({due, std::move(tail)});
            return;
        }
        queue.push_back({due, std::move(bytes)});
    }

    void WriteDue(Clock::time_point now)
    {
        while (Due(now)) {
            Chunk& chunk = queue.front();
            if (chunk.bytes.empty()) {
                ::shutdown(to, SHUT_WR);
                writeEnded = true;
                queue.pop_front();
                return;
            }
            const ssize_t n = ::send(to, chunk.bytes.data(), chunk.bytes.size(), MSG_NOSIGNAL);
            if (n < 0) {
                failed = errno != EAGAIN && errno != EINTR;
                return;
            }
            chunk.bytes.erase(0, static_cast<std::size_t>(n));
            queued -= static_cast<std::size_t>(n);
            if (!chunk.bytes.empty())
                return; // the receiver is full; poll says when it takes more
            queue.pop_front();
        }
    }
};

struct Pair {
    Pair(int clientFd, int serverFd, bool heldBack) : client(clientFd), server(serverFd), down(server, client, heldBack)
    {
    }

    int client;
    int server;
    Direction up{client, server};
    Direction down;
    bool Done() const { return up.failed || down.failed || (up.writeEnded && down.writeEnded); }
};

} // namespace

int main(int argc, char** argv)
{
    int ports[2] = {0, 0};
    long delayMs = 0;
    const bool heldBack = argc == 5 && std::string_view(argv[4]) == "held-back";
    if (argc == 4 || heldBack) {
        std::from_chars(argv[1], argv[1] + std::string_view(argv[1]).size(), ports[0]);
        std::from_chars(argv[2], argv[2] + std::string_view(argv[2]).size(), ports[1]);
        std::from_chars(argv[3], argv[3] + std::string_view(argv[3]).size(), delayMs);
    }
    if (ports[0] <= 0 || ports[1] <= 0 || delayMs < 0) {
        std::fprintf(stderr, "usage: %s LISTEN_PORT TARGET_PORT DELAY_MS [held-back]\n", argv[0]);
        return 2;
    }
    const auto delay = std::chrono::milliseconds(delayMs);
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in listenAddress = Loopback(ports[0]);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&listenAddress), sizeof listenAddress) != 0 ||
        ::listen(listener, 16) != 0) {
        std::perror("listen");
        return 1;
    }
    std::list<Pair> pairs;
    std::vector<pollfd> fds;
    for (;;) {
        const Clock::time_point now = Clock::now();
        int timeout = -1;
        fds.assign(1, {listener, POLLIN, 0});
        for (Pair& pair : pairs)
            for (Direction* d : {&pair.up, &pair.down}) {
                // A negative descriptor is skipped by poll: nothing to wait for.
                fds.push_back({d->CanRead() ? d->from : -1, POLLIN, 0});
                fds.push_back({d->Due(now) ? d->to : -1, POLLOUT, 0});
                if (!d->queue.empty() && !d->Due(now)) {
                    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(d->queue.front().due - now).count();
                    timeout = timeout < 0 ? static_cast<int>(wait) : std::min(timeout, static_cast<int>(wait));
                }
            }
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            std::perror("poll");
            return 1;
        }
        const Clock::time_point after = Clock::now();
        if (fds[0].revents & POLLIN) {
            const int client = ::accept(listener, nullptr, nullptr);
            const int server = client < 0 ? -1 : ::socket(AF_INET, SOCK_STREAM, 0);
            const sockaddr_in target = Loopback(ports[1]);
            if (server >= 0 && ::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
                Tune(client, heldBack);
                Tune(server);
                pairs.emplace_back(client, server, heldBack);
                continue; // the new pair joins the next poll
            }
            if (client >= 0)
                ::close(client);
            if (server >= 0)
                ::close(server);
        }
        std::size_t i = 1;
        for (Pair& pair : pairs)
            for (Direction* d : {&pair.up, &pair.down}) {
                const short readable = fds[i].revents;
                i += 2;
                if (d->CanRead() && (readable & (POLLIN | POLLHUP | POLLERR)) != 0)
                    d->ReadFrom(after + delay);
                d->WriteDue(after);
            }
        for (auto it = pairs.begin(); it != pairs.end();) {
            if (it->Done()) {
                ::close(it->client);
                ::close(it->server);
                it = pairs.erase(it);
            } else {
                ++it;
            }
        }
    }
}

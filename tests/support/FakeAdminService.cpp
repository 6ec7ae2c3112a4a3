/*
 * Runs a fake administration service on two threads started by Start. Serve accepts one TLS
 * connection at a time on the admin port with a certificate of its own, counts completed
 * handshakes and appends every byte received to a buffer under a mutex. Announce sends the host
 * name to the broadcast address on the answer port every 100 ms. Both loops check the shared stop
 * flag at least every 50 ms slice, and the destructor sets the flag and then joins both threads.
 */
#include "tests/support/FakeAdminService.h"

#include "platform/files/Files.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A poll waits at most this long, so a stop is seen within about 50 ms even while no client is
// connected.
constexpr int kSliceMillis = 50;

sockaddr_in Address(const std::string& address, unsigned port)
{
    sockaddr_in result{};
    result.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &result.sin_addr);
    result.sin_port = htons(static_cast<std::uint16_t>(port));
    return result;
}

bool Readable(int fd)
{
    pollfd ready{fd, POLLIN, 0};
    // True only when data or a connection arrived within the slice; a timeout or an error both
    // count as not readable.
    return ::poll(&ready, 1, kSliceMillis) > 0;
}

} // namespace

FakeAdminService::FakeAdminService(std::string address, std::string hostName, unsigned adminPort, unsigned answerPort)
    : address_(std::move(address)), hostName_(std::move(hostName)), adminPort_(adminPort), answerPort_(answerPort)
{
}

FakeAdminService::~FakeAdminService()
{
    // Set before joining so that both loops end: the server within a poll slice and the announcer
    // after its current 100 ms sleep.
    stop_ = true;
    if (server_.joinable())
        server_.join();
    if (announcer_.joinable())
        announcer_.join();
}

bool FakeAdminService::Start()
{
    // A client that closes right after the handshake must not end the test
    // when the session tickets go out.
    std::signal(SIGPIPE, SIG_IGN);
    // The certificate and key live in the fake's own temporary folder, for the given host name.
    if (!identity_.LoadOrCreate(folder_.Path().string(), "fake", hostName_))
        return false;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in here = Address(address_, adminPort_);
    // Any failure after the socket was made closes it, so a false return leaves no open listener.
    if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&here), sizeof here) != 0 ||
        ::listen(listener, 5) != 0) {
        if (listener >= 0)
            ::close(listener);
        return false;
    }
    // From here the server thread owns the listener and closes it when its loop ends.
    server_ = std::thread([this, listener] { Serve(listener); });
    announcer_ = std::thread([this] { Announce(); });
    return true;
}

std::string FakeAdminService::Received() const
{
    std::lock_guard guard(lock_);
    return received_;
}

void FakeAdminService::Serve(int listener)
{
    while (!stop_) {
        if (!Readable(listener))
            continue;
        const platform::UniqueFd client(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        if (!client.Valid())
            continue;
        SSL* ssl = SSL_new(identity_.Context());
        SSL_set_fd(ssl, client.Get());
        if (SSL_accept(ssl) == 1) {
            // Counted only after SSL_accept succeeded; a failed handshake adds nothing.
            ++handshakes_;
            // Whatever the client sends, until it closes or the fake stops.
            char buffer[4096];
            while (!stop_) {
                // TLS may already hold decrypted bytes while the socket shows nothing new, so
                // SSL_pending is checked before polling.
                if (SSL_pending(ssl) == 0 && !Readable(client.Get()))
                    continue;
                std::size_t got = 0;
                // An error or the client's close ends this session; the fake then goes back to
                // accepting.
                if (SSL_read_ex(ssl, buffer, sizeof buffer, &got) != 1)
                    break;
                std::lock_guard guard(lock_);
                received_.append(buffer, got);
            }
        }
        // Clears the thread's OpenSSL error queue so a failed session leaves no errors behind for
        // the next one.
        ERR_clear_error();
        SSL_free(ssl);
    }
    ::close(listener);
}

void FakeAdminService::Announce()
{
    const platform::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    setsockopt(fd.Get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // Port 0 lets the system pick any port, while the address still ties the source to the fake's
    // address.
    const sockaddr_in here = Address(address_, 0);
    // The answers must come from the fake's own address.
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&here), sizeof here) != 0)
        return;
    const sockaddr_in everybody = Address("255.255.255.255", answerPort_);
    while (!stop_) {
        ::sendto(fd.Get(), hostName_.data(), hostName_.size(), 0, reinterpret_cast<const sockaddr*>(&everybody),
                 sizeof everybody);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

/*
 * Binds a non-blocking UDP socket to loopback on a port the system picks and reads that port back.
 * It counts arriving datagrams as queries and never sends a reply.
 */
#include "tests/support/SilentDnsServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>

SilentDnsServer::SilentDnsServer() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0))
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (!fd_.Valid() || bind(fd_.Get(), reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
        getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("cannot bind a loopback UDP port: " + platform::ErrnoText());
    port_ = ntohs(address.sin_port);
}

int SilentDnsServer::Queries()
{
    char buffer[512];
    // Drains every datagram waiting now. recv fails once the queue is empty, so each call adds the
    // arrivals since the last call.
    while (recv(fd_.Get(), buffer, sizeof buffer, MSG_DONTWAIT) >= 0)
        ++queries_;
    return queries_;
}

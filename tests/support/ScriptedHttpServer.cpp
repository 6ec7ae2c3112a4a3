/*
 * Runs the scripted HTTP server on its own thread. The constructor starts Serve, which accepts one
 * connection at a time, reads it up to the end of the request head, records the head and the
 * client's address under the lock, and answers with the script for that connection's index. The
 * destructor first sets stopping_ under the same lock and then connects once itself. That
 * connection makes the blocked Accept return, Serve sees the flag and exits, and join can finish.
 */
#include "tests/support/ScriptedHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <stdexcept>

namespace {

// Gives the peer's IPv4 address as dotted text, or an empty text when the peer cannot be read or
// its address does not convert.
std::string ClientAddress(int fd)
{
    sockaddr_in remote{};
    socklen_t size = sizeof remote;
    char text[INET_ADDRSTRLEN] = {};
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &size) != 0 ||
        inet_ntop(AF_INET, &remote.sin_addr, text, sizeof text) == nullptr)
        return {};
    return text;
}

} // namespace

ScriptedHttpServer::ScriptedHttpServer(std::vector<HttpScript> scripts)
    : scripts_(std::move(scripts)), thread_([this] { Serve(); })
{
}

ScriptedHttpServer::~ScriptedHttpServer()
{
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    // Wakes the accept with a connection of our own.
    RawConnection wake = RawConnection::ConnectTo(Port());
    thread_.join();
}

std::string ScriptedHttpServer::HostPort() const
{
    return "127.0.0.1:" + std::to_string(Port());
}

std::vector<std::string> ScriptedHttpServer::Requests() const
{
    std::lock_guard guard(lock_);
    return requests_;
}

std::vector<std::string> ScriptedHttpServer::ClientAddresses() const
{
    std::lock_guard guard(lock_);
    return clients_;
}

void ScriptedHttpServer::Serve()
{
    for (std::size_t index = 0;; ++index) {
        RawConnection connection = listener_.Accept();
        {
            std::lock_guard guard(lock_);
            if (stopping_)
                return;
        }
        std::string request;
        // Keeps receiving until the blank line that ends the head arrives, or stops early when the
        // client closes first.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const std::string part = connection.ReceiveSome();
            if (part.empty())
                break;
            request += part;
        }
        {
            std::lock_guard guard(lock_);
            requests_.push_back(request.substr(0, request.find("\r\n\r\n") + 4));
            clients_.push_back(ClientAddress(connection.Fd()));
        }
        // Connection N takes scripts_[N] and every later connection takes the last script: with
        // three scripts, connection 5 gets scripts_[2].
        const HttpScript& script = scripts_[std::min(index, scripts_.size() - 1)];
        try {
            connection.Send(script.reply);
        } catch (const std::runtime_error&) {
            continue; // the client went away first
        }
        // Reset aborts the connection. Hold reads until the client closes, so the client's own
        // close ends the exchange.
        if (script.end == HttpScript::End::Reset)
            connection.Reset();
        else if (script.end == HttpScript::End::Hold)
            connection.ReceiveAll();
    }
}

/*
 * Serves log lines to local clients over a Unix stream socket: Start binds and listens, then a
 * thread in Run polls an eventfd, the listener and every client. Publish and FlushHistory send on
 * the caller's thread without blocking. What a socket cannot take at once goes into that client's
 * backlog, which the thread drains when poll reports room. The history and the client list share
 * lock_, and a client's dropped flag marks it for RemoveDropped, which erases it under that lock.
 * Wake writes to the eventfd so a waiting poll returns and rebuilds its descriptor list at once.
 */
#include "ZelmorSrv/host/LogPipeServer.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The address is zeroed first. A path as long as sun_path or longer is refused, because the copy
// needs one more byte for the terminating NUL, which the memcpy of size()+1 bytes includes.
bool MakeAddress(const std::string& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// True when a process accepts connections on the socket file at `path`.
bool SomeoneListens(const sockaddr_un& address)
{
    // Any failed socket or connect counts as nobody listening, and Start then treats an existing
    // socket file as stale.
    platform::UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return probe.Valid() && ::connect(probe.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

} // namespace

LogPipeServer::LogPipeServer() = default;

LogPipeServer::~LogPipeServer()
{
    Stop();
}

bool LogPipeServer::Start(const std::string& path, std::string& error)
{
    // Stop comes first, so a second Start ends the previous thread, listener and clients before
    // the new socket replaces them.
    Stop();
    sockaddr_un address{};
    if (!MakeAddress(path, address)) {
        error = "the socket path is empty or too long";
        return false;
    }
    struct stat info {};
    // lstat does not follow links, so a symbolic link at the path fails S_ISSOCK and is never
    // removed.
    if (::lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            error = "a file that is not a socket is in the way";
            return false;
        }
        if (SomeoneListens(address)) {
            error = "another process serves it";
            return false;
        }
        ::unlink(path.c_str());
    }
    // Nonblocking, so AcceptClients can take every waiting connection in a loop and stop at EAGAIN
    // instead of blocking the thread.
    platform::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener.Valid() || ::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = platform::ErrnoText();
        return false;
    }
    // Owner and group only; set before listen, so no one connects through a wider mode.
    if (::chmod(path.c_str(), 0660) != 0 || ::listen(listener.Get(), SOMAXCONN) != 0) {
        error = platform::ErrnoText();
        ::unlink(path.c_str());
        return false;
    }
    // Made after the socket file exists, so its failure also removes the file; Wake raises this
    // counter to interrupt Run's poll.
    wake_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_.Valid()) {
        error = platform::ErrnoText();
        ::unlink(path.c_str());
        return false;
    }
    // The members are set only after every step succeeded, so a failed Start leaves the object
    // stopped. stop_ is cleared before the thread starts, or Run would end at once.
    listen_ = std::move(listener);
    path_ = path;
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void LogPipeServer::Stop()
{
    // Setting stop_ and then waking makes poll return at once instead of after up to kPollMillis.
    // The join comes before listen_ is reset, so Run never polls a released descriptor.
    if (thread_.joinable()) {
        stop_ = true;
        Wake();
        thread_.join();
    }
    if (listen_.Valid()) {
        listen_.Reset();
        ::unlink(path_.c_str());
    }
    std::lock_guard guard(lock_);
    // Clearing the list gives up this object's references; a client whose last reference goes is
    // destroyed with its socket.
    clients_.clear();
}

void LogPipeServer::Publish(const std::string& line)
{
    bool queued = false;
    {
        std::lock_guard guard(lock_);
        history_.push_back(line);
        // Keeps at most kHistoryLines lines: the 101st line pushes out the oldest.
        if (history_.size() > kHistoryLines)
            history_.pop_front();
        for (const ClientPtr& client : clients_) {
            // Any result but Done drops the client, whether the socket broke or the line would
            // overflow its backlog.
            if (SendTo(*client, line) != SendResult::Done)
                client->dropped = true;
            // A nonempty backlog needs Run to poll for POLLOUT, but Run may have built its list
            // before this line came, so Wake makes it rebuild.
            queued = queued || !client->backlog.empty();
        }
        RemoveDropped();
    }
    if (queued)
        Wake();
}

void LogPipeServer::FlushHistory()
{
    bool queued = false;
    {
        std::lock_guard guard(lock_);
        // Lines are the outer loop, so every client receives the history in its stored order.
        for (const std::string& line : history_)
            for (const ClientPtr& client : clients_)
                if (SendTo(*client, line) == SendResult::BacklogFull)
                    client->dropped = true; // a broken one stays until the next line finds it
        for (const ClientPtr& client : clients_)
            queued = queued || !client->backlog.empty();
        RemoveDropped();
    }
    if (queued)
        Wake();
}

std::vector<std::string> LogPipeServer::History() const
{
    std::lock_guard guard(lock_);
    return {history_.begin(), history_.end()};
}

std::size_t LogPipeServer::ClientCount() const
{
    std::lock_guard guard(lock_);
    return clients_.size();
}

LogPipeServer::SendResult LogPipeServer::SendTo(Client& client, const std::string& bytes)
{
    if (client.dropped)
        return SendResult::Broken;
    // While the backlog holds bytes, nothing is sent directly, so new bytes queue behind the old
    // ones and the stream stays in order.
    std::string_view rest = bytes;
    if (client.backlog.empty()) {
        while (!rest.empty()) {
            const ssize_t sent = ::send(client.socket.Get(), rest.data(), rest.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    break;
                return SendResult::Broken;
            }
            // A partial send advances the view: a 100-byte line with 60 bytes sent leaves 40 for
            // the next send or the backlog.
            rest.remove_prefix(static_cast<std::size_t>(sent));
        }
    }
    // Example: a backlog of 262000 bytes plus 200 bytes left makes 262200, above 262144, so the
    // result is BacklogFull and nothing is appended.
    if (client.backlog.size() + rest.size() > kMaxClientBacklog)
        return SendResult::BacklogFull;
    client.backlog.append(rest);
    return SendResult::Done;
}

void LogPipeServer::RemoveDropped()
{
    std::erase_if(clients_, [](const ClientPtr& client) { return client->dropped; });
}

void LogPipeServer::Wake()
{
    if (!wake_.Valid())
        return;
    const std::uint64_t one = 1;
    // The result is ignored, since any nonzero counter already makes the read side ready.
    [[maybe_unused]] ssize_t ignored = ::write(wake_.Get(), &one, sizeof one);
}

void LogPipeServer::Run()
{
    bool acceptPaused = false;
    // poll times out after kPollMillis, so stop_ is checked again even when no wake arrives.
    while (!stop_) {
        // Every client, held here so its descriptor stays open while polled:
        // poll reports a hang-up of each (POLLHUP comes unasked); those with a
        // backlog are also watched for room. A client that only shut down its
        // sending side still reads and stays.
        std::vector<ClientPtr> polled;
        std::vector<pollfd> fds;
        // The order is fixed: the eventfd at index 0, the listener at 1 and client i at i+2, as
        // the events loop below expects.
        fds.push_back({wake_.Get(), POLLIN, 0});
        // With events 0, poll still reports errors on the listener but no new connections, which
        // gives a failing accept one round's rest.
        fds.push_back({listen_.Get(), static_cast<short>(acceptPaused ? 0 : POLLIN), 0});
        {
            std::lock_guard guard(lock_);
            for (const ClientPtr& client : clients_) {
                polled.push_back(client);
                fds.push_back({client->socket.Get(), static_cast<short>(client->backlog.empty() ? 0 : POLLOUT), 0});
            }
        }
        const int ready = ::poll(fds.data(), fds.size(), kPollMillis);
        acceptPaused = false;
        // A failed poll, for example from EINTR, only starts the next round.
        if (ready < 0)
            continue;
        if (fds[0].revents != 0) {
            std::uint64_t count = 0;
            // Reading the eventfd returns and resets its counter, so many Wake calls cost a single
            // round.
            [[maybe_unused]] ssize_t ignored = ::read(wake_.Get(), &count, sizeof count);
        }
        // Out of descriptors or memory: skip one poll round instead of spinning.
        if (fds[1].revents != 0)
            acceptPaused = !AcceptClients();
        std::vector<short> events;
        for (std::size_t i = 0; i < polled.size(); ++i)
            events.push_back(fds[i + 2].revents);
        ServeClients(polled, events);
    }
}

bool LogPipeServer::AcceptClients()
{
    for (;;) {
        // accept4 makes the new socket nonblocking and close-on-exec in the same call.
        const int fd = ::accept4(listen_.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // These errors belong to one aborted connection, so the loop goes on with the next
            // waiting one.
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
                continue;
            // EAGAIN means the queue is empty and gives true. Other errors give false, which
            // pauses accepting for one poll round in Run.
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        auto client = std::make_shared<Client>(fd);
        // The lock covers both the history sent here and the list insertion, so any Publish comes
        // after them and the client sees no gap or repeat.
        std::lock_guard guard(lock_);
        if (clients_.size() >= kMaxClients)
            continue; // refused: closed here, the clients served keep their place
        // A new client whose history already breaks or overflows is never added and is destroyed
        // with `client`.
        for (const std::string& line : history_)
            if (SendTo(*client, line) != SendResult::Done)
                client->dropped = true;
        if (!client->dropped)
            clients_.push_back(std::move(client));
    }
}

void LogPipeServer::ServeClients(const std::vector<ClientPtr>& clients, const std::vector<short>& events)
{
    std::lock_guard guard(lock_);
    for (std::size_t i = 0; i < clients.size(); ++i) {
        Client& client = *clients[i];
        // A client dropped since Run polled it, or one with nothing reported, is skipped. It is in
        // the copy only to keep its descriptor open.
        if (client.dropped || events[i] == 0)
            continue;
        if ((events[i] & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            client.dropped = true;
            continue;
        }
        if ((events[i] & POLLOUT) != 0 && !client.backlog.empty()) {
            // Moving the backlog out, then clearing it, leaves it surely empty. SendTo then sends
            // the bytes directly instead of queueing them behind themselves.
            std::string pending = std::move(client.backlog);
            client.backlog.clear();
            if (SendTo(client, pending) != SendResult::Done)
                client.dropped = true;
        }
    }
    // Erases the clients this loop or another caller marked as dropped.
    RemoveDropped();
}

/*
 * Wraps a non-blocking IPv4 socket around a watch on the thread's EventLoop. `state_` and the
 * three armed flags decide, through UpdateInterest, which poll events the watch asks for;
 * HandleEvents dispatches on `state_`, disarms a notification before calling its virtual handler,
 * and the next Receive, Send or Accept arms it again. `life_` is copied into a weak pointer before
 * any handler runs, so the code can tell afterwards whether the handler destroyed the socket. A
 * stream Connect to a name goes through the thread's resolver, and OnResolved finishes it either
 * inside Connect or later from the loop.
 */
#include "platform/net/AsyncSocket.h"

#include "platform/net/HostResolver.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {
namespace {

// `address` is taken as already in network byte order, as htonl(INADDR_ANY) and the resolver's
// answers are passed in. Callers have checked that port is at most 65535, so the 16-bit cast keeps
// its value.
sockaddr_in MakeAddress(std::uint32_t address, unsigned port)
{
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_addr.s_addr = address;
    result.sin_port = htons(static_cast<std::uint16_t>(port));
    return result;
}

// On failure `host` and `port` are left as they were; ReceiveFrom and ReceiveFromInterface ignore
// the result.
bool ReadAddress(const sockaddr_in& address, std::string& host, unsigned& port)
{
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr)
        return false;
    host = text;
    port = ntohs(address.sin_port);
    return true;
}

// Counts are returned as int, so each call moves at most INT_MAX bytes: a 3 GiB request is cut to
// INT_MAX, and the caller sees a short count.
std::size_t ClampLength(std::size_t length)
{
    return length > INT_MAX ? INT_MAX : length;
}

// Turns off Nagle's delay; a failure is ignored and the socket works as before.
void SetNoDelay(int fd)
{
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

} // namespace

AsyncSocket::AsyncSocket() : loop_(&EventLoop::ForThisThread()) {}

AsyncSocket::~AsyncSocket()
{
    // The qualified call runs this class's Close, which cancels the look-up and stops the watch
    // before the descriptor is closed.
    AsyncSocket::Close();
}

// Records the errno and returns the failure value, so callers can write `return Fail(...)`.
bool AsyncSocket::Fail(int error)
{
    lastError_ = error;
    return false;
}

int AsyncSocket::FailIo(int error)
{
    lastError_ = error;
    return -1;
}

// The checks come before socket(), so a rejected call leaves no descriptor behind.
bool AsyncSocket::Create(unsigned port, int type, unsigned notifications, const std::string& bindAddress)
{
    if (fd_.Valid())
        return Fail(EISCONN);
    if (type != SOCK_STREAM && type != SOCK_DGRAM)
        return Fail(EINVAL);
    if (port > 65535)
        return Fail(EINVAL);
    std::uint32_t address = htonl(INADDR_ANY);
    if (!bindAddress.empty()) {
        const auto resolved = ResolveHost(ThreadResolver(), bindAddress);
        if (!resolved)
            return Fail(EADDRNOTAVAIL);
        address = *resolved;
    }
    const int fd = socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Fail(errno);
    const int on = 1;
    // IP_PKTINFO makes the kernel attach the arrival interface that ReceiveFromInterface reads.
    if (type == SOCK_DGRAM) {
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    } else if (port != 0)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in local = MakeAddress(address, port);
    // Binds only when a port or an address is given; otherwise the kernel picks the local end at
    // connect or first send. errno is saved before close, which may change it.
    if ((port != 0 || !bindAddress.empty()) && bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        const int error = errno;
        close(fd);
        return Fail(error);
    }
    return Adopt(fd, type, notifications);
}

// A datagram socket has no connect step, so its read is armed from the start. The watch starts
// with no events, and UpdateInterest sets them from the fresh state.
bool AsyncSocket::Adopt(int fd, int type, unsigned notifications)
{
    fd_.Reset(fd);
    type_ = type;
    notifications_ = notifications;
    state_ = State::Open;
    readArmed_ = type == SOCK_DGRAM;
    writeArmed_ = false;
    outOfBandArmed_ = false;
    watch_ = loop_->Watch(fd_.Get(), 0, [this](short revents) { HandleEvents(revents); });
    UpdateInterest();
    return true;
}

bool AsyncSocket::Connect(const std::string& host, unsigned port)
{
    if (!fd_.Valid())
        return Fail(EBADF);
    if (port > 65535)
        return Fail(EINVAL);
    // A dotted address needs no look-up. Datagram sockets and an empty host resolve in place,
    // because only a stream connect can wait on the loop.
    if (const auto dotted = ParseDottedIPv4(host))
        return ConnectTo(*dotted, port);
    if (type_ != SOCK_STREAM || host.empty()) {
        const auto resolved = ResolveHost(ThreadResolver(), host);
        return resolved ? ConnectTo(*resolved, port) : Fail(EHOSTUNREACH);
    }
    state_ = State::Resolving;
    resolvingPort_ = port;
    resolveDeferred_ = false;
    // Resolve may call OnResolved before it returns. OnResolved always moves `state_` away from
    // Resolving, so a still-Resolving state means the answer comes later.
    resolving_ = ThreadResolver().Resolve(host, [this](std::optional<std::uint32_t> address) { OnResolved(address); });
    if (state_ != State::Resolving)
        return connectedAtOnce_; // answered at once: OnResolved has connected or failed
    // From here on, OnResolved reports through OnConnect instead of through `connectedAtOnce_`.
    resolveDeferred_ = true;
    UpdateInterest();
    return Fail(EINPROGRESS);
}

// If the connect starts, with EINPROGRESS, a later POLLOUT in the Connecting state delivers
// OnConnect. Any other outcome ends here with PeerClosed and OnConnect(error).
void AsyncSocket::OnResolved(std::optional<std::uint32_t> address)
{
    state_ = State::Open;
    if (!resolveDeferred_) { // still inside Connect, which reports the outcome
        connectedAtOnce_ = address ? ConnectTo(*address, resolvingPort_) : Fail(EHOSTUNREACH);
        return;
    }
    if (address && (ConnectTo(*address, resolvingPort_) || lastError_ == EINPROGRESS))
        return; // the poll tells OnConnect
    // Without an address `lastError_` still holds an older value, so it is set to EHOSTUNREACH
    // explicitly.
    const int error = address ? lastError_ : EHOSTUNREACH;
    lastError_ = error;
    state_ = State::PeerClosed;
    UpdateInterest();
    if (Wants(kNotifyConnect))
        OnConnect(error); // may delete this socket: nothing may follow
}

bool AsyncSocket::ConnectTo(std::uint32_t address, unsigned port)
{
    if (type_ == SOCK_STREAM)
        SetNoDelay(fd_.Get());
    const sockaddr_in remote = MakeAddress(address, port);
    const int result = connect(fd_.Get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
    if (result != 0 && errno != EINPROGRESS)
        return Fail(errno);
    // On a datagram socket connect only fixes the default peer, so the state stays Open.
    if (type_ == SOCK_DGRAM)
        return true;
    // Also after an immediate success, so OnConnect is told in every case.
    state_ = State::Connecting;
    UpdateInterest();
    // Returns true for an immediate connect, and false with EINPROGRESS when the connect is still
    // under way.
    return result == 0 || Fail(EINPROGRESS);
}

bool AsyncSocket::Listen(int backlog)
{
    if (!fd_.Valid())
        return Fail(EBADF);
    if (listen(fd_.Get(), backlog) != 0)
        return Fail(errno);
    state_ = State::Listening;
    readArmed_ = true;
    UpdateInterest();
    return true;
}

// Read is re-armed before accept4, so the next waiting connection is reported even when this
// accept fails with EAGAIN.
bool AsyncSocket::Accept(AsyncSocket& connected)
{
    if (state_ != State::Listening)
        return Fail(EINVAL);
    if (connected.fd_.Valid())
        return Fail(EISCONN);
    readArmed_ = true;
    UpdateInterest();
    const int fd = accept4(fd_.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return Fail(errno);
    SetNoDelay(fd);
    // Adopt leaves the new socket Open; the next lines make it Connected and arm its read.
    connected.Adopt(fd, SOCK_STREAM, notifications_);
    connected.state_ = State::Connected;
    connected.readArmed_ = true;
    connected.UpdateInterest();
    return true;
}

int AsyncSocket::Send(const void* data, std::size_t length, int flags)
{
    if (!fd_.Valid())
        return FailIo(EBADF);
    // A short send or EWOULDBLOCK arms write, so OnSend follows once the buffer has room. For
    // example, 1000 bytes offered and 600 taken returns 600 and arms write; lastError_ is not set.
    const ssize_t sent = send(fd_.Get(), data, ClampLength(length), flags | MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 || static_cast<std::size_t>(sent) < length) {
        if (sent < 0)
            lastError_ = errno == EAGAIN ? EWOULDBLOCK : errno;
        if ((sent >= 0 || lastError_ == EWOULDBLOCK) && state_ == State::Connected) {
            writeArmed_ = true;
            UpdateInterest();
        }
    }
    return sent < 0 ? -1 : static_cast<int>(sent);
}

int AsyncSocket::Receive(void* buffer, std::size_t length, int flags)
{
    if (!fd_.Valid())
        return FailIo(EBADF);
    // Arming before recv means that data still waiting after this read triggers OnReceive again. A
    // MSG_OOB read also re-arms urgent data.
    if (state_ == State::Connected || type_ == SOCK_DGRAM) {
        readArmed_ = true;
        if ((flags & MSG_OOB) != 0)
            outOfBandArmed_ = true;
        UpdateInterest();
    }
    const ssize_t got = recv(fd_.Get(), buffer, ClampLength(length), flags | MSG_DONTWAIT);
    if (got < 0) {
        lastError_ = errno == EAGAIN ? EWOULDBLOCK : errno;
        return -1;
    }
    return static_cast<int>(got);
}

int AsyncSocket::SendTo(const void* data, std::size_t length, unsigned port, const std::string& host, int flags)
{
    if (!fd_.Valid())
        return FailIo(EBADF);
    if (port > 65535)
        return FailIo(EINVAL);
    // The host is resolved on every call, in place.
    const auto resolved = ResolveHost(ThreadResolver(), host);
    if (!resolved)
        return FailIo(EHOSTUNREACH);
    const sockaddr_in remote = MakeAddress(*resolved, port);
    const ssize_t sent = sendto(fd_.Get(), data, ClampLength(length), flags | MSG_NOSIGNAL | MSG_DONTWAIT,
                                reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
    if (sent < 0) {
        lastError_ = errno == EAGAIN ? EWOULDBLOCK : errno;
        return -1;
    }
    return static_cast<int>(sent);
}

int AsyncSocket::ReceiveFrom(void* buffer, std::size_t length, std::string& host, unsigned& port, int flags)
{
    if (!fd_.Valid())
        return FailIo(EBADF);
    readArmed_ = true;
    UpdateInterest();
    sockaddr_in remote{};
    socklen_t size = sizeof remote;
    const ssize_t got = recvfrom(fd_.Get(), buffer, ClampLength(length), flags | MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&remote), &size);
    if (got < 0) {
        lastError_ = errno == EAGAIN ? EWOULDBLOCK : errno;
        return -1;
    }
    ReadAddress(remote, host, port);
    return static_cast<int>(got);
}

int AsyncSocket::ReceiveFromInterface(void* buffer, std::size_t length, std::string& host, unsigned& port,
                                      unsigned& interfaceIndex)
{
    interfaceIndex = 0;
    if (!fd_.Valid())
        return FailIo(EBADF);
    readArmed_ = true;
    UpdateInterest();
    sockaddr_in remote{};
    // The flags of ReceiveFrom are not taken here; the call always reads with MSG_DONTWAIT. The
    // control buffer holds one in_pktinfo; if none arrives, `interfaceIndex` stays 0.
    iovec data{buffer, ClampLength(length)};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = &remote;
    message.msg_namelen = sizeof remote;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = recvmsg(fd_.Get(), &message, MSG_DONTWAIT);
    if (got < 0) {
        lastError_ = errno == EAGAIN ? EWOULDBLOCK : errno;
        return -1;
    }
    for (cmsghdr* entry = CMSG_FIRSTHDR(&message); entry != nullptr; entry = CMSG_NXTHDR(&message, entry))
        if (entry->cmsg_level == IPPROTO_IP && entry->cmsg_type == IP_PKTINFO) {
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(entry), sizeof info);
            interfaceIndex = static_cast<unsigned>(info.ipi_ifindex);
        }
    ReadAddress(remote, host, port);
    return static_cast<int>(got);
}

int AsyncSocket::SendToInterface(const void* data, std::size_t length, unsigned port, const std::string& host,
                                 unsigned interfaceIndex)
{
    if (interfaceIndex == 0)
        return SendTo(data, length, port, host);
    if (!fd_.Valid())
        return FailIo(EBADF);
    if (port > 65535)
        return FailIo(EINVAL);
    const auto resolved = ResolveHost(ThreadResolver(), host);
    if (!resolved)
        return FailIo(EHOSTUNREACH);
    sockaddr_in remote = MakeAddress(*resolved, port);
    iovec bytes{const_cast<void*>(data), ClampLength(length)};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = &remote;
    message.msg_namelen = sizeof remote;
    message.msg_iov = &bytes;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // A single IP_PKTINFO entry whose only nonzero field is the interface index tells the kernel
    // which interface the datagram leaves through.
    cmsghdr* entry = CMSG_FIRSTHDR(&message);
    entry->cmsg_level = IPPROTO_IP;
    entry->cmsg_type = IP_PKTINFO;
    entry->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_ifindex = static_cast<int>(interfaceIndex);
    std::memcpy(CMSG_DATA(entry), &info, sizeof info);
    const ssize_t sent = sendmsg(fd_.Get(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
        lastError_ = errno == EAGAIN ? EWOULDBLOCK : errno;
        return -1;
    }
    return static_cast<int>(sent);
}

bool AsyncSocket::GetPeerName(std::string& host, unsigned& port) const
{
    sockaddr_in remote{};
    socklen_t size = sizeof remote;
    if (!fd_.Valid() || getpeername(fd_.Get(), reinterpret_cast<sockaddr*>(&remote), &size) != 0)
        return false;
    return ReadAddress(remote, host, port);
}

bool AsyncSocket::GetSockName(std::string& host, unsigned& port) const
{
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (!fd_.Valid() || getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&local), &size) != 0)
        return false;
    return ReadAddress(local, host, port);
}

// The look-up is cancelled first so that OnResolved cannot run on a closed socket, and the watch
// is stopped before the descriptor closes. A second call finds nothing left to undo.
void AsyncSocket::Close()
{
    resolving_.Cancel();
    watch_.Stop();
    fd_.Reset();
    state_ = State::Closed;
    readArmed_ = writeArmed_ = outOfBandArmed_ = false;
}

std::optional<std::size_t> AsyncSocket::UnsentBytes() const
{
    int unsent = 0;
    // SIOCOUTQ is asked only of a connected stream socket; a negative answer counts as unknown.
    if (!fd_.Valid() || type_ != SOCK_STREAM || state_ != State::Connected ||
        ioctl(fd_.Get(), SIOCOUTQ, &unsent) != 0 || unsent < 0)
        return std::nullopt;
    return static_cast<std::size_t>(unsent);
}

bool AsyncSocket::SetDiscardUnsentOnClose(bool discard)
{
    // An l_onoff of 1 with an l_linger of 0 makes close reset the connection; an l_onoff of 0
    // restores the normal close.
    const linger option{discard ? 1 : 0, 0};
    return fd_.Valid() && setsockopt(fd_.Get(), SOL_SOCKET, SO_LINGER, &option, sizeof option) == 0;
}

// Connecting always waits for POLLOUT, which signals the end of the connect. Stream reads also ask
// for POLLRDHUP so a peer's shutdown shows. Closed, Resolving and PeerClosed ask for nothing.
void AsyncSocket::UpdateInterest()
{
    short events = 0;
    switch (state_) {
    case State::Connecting:
        events = POLLOUT;
        break;
    case State::Listening:
        events = readArmed_ ? POLLIN : 0;
        break;
    case State::Open:
    case State::Connected:
        if (readArmed_)
            events |= type_ == SOCK_STREAM ? POLLIN | POLLRDHUP : POLLIN;
        if (writeArmed_)
            events |= POLLOUT;
        if (outOfBandArmed_)
            events |= POLLPRI;
        break;
    case State::Closed:
    case State::Resolving:
    case State::PeerClosed:
        break;
    }
    watch_.SetInterest(events);
}

void AsyncSocket::HandleEvents(short revents)
{
    const std::weak_ptr<int> alive = life_;
    switch (state_) {
    case State::Connecting: {
        int error = 0;
        socklen_t size = sizeof error;
        // If SO_ERROR is 0 but the wake-up came without POLLOUT, for example with POLLHUP alone,
        // the connect counts as refused.
        if (getsockopt(fd_.Get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            error = errno;
        else if (error == 0 && (revents & POLLOUT) == 0)
            error = ECONNREFUSED;
        state_ = error == 0 ? State::Connected : State::PeerClosed;
        readArmed_ = error == 0;
        outOfBandArmed_ = error == 0;
        UpdateInterest();
        if (Wants(kNotifyConnect))
            OnConnect(error);
        // OnSend follows a successful connect only if OnConnect neither destroyed nor closed the
        // socket.
        if (error == 0 && !alive.expired() && state_ == State::Connected && Wants(kNotifyWrite))
            OnSend(0);
        return;
    }
    // Listening stays disarmed until Accept arms it again, so each waiting connection gives one
    // OnAccept per Accept call.
    case State::Listening:
        readArmed_ = false;
        UpdateInterest();
        if (Wants(kNotifyAccept))
            OnAccept(0);
        return;
    case State::Open:
        if (type_ == SOCK_DGRAM && readArmed_) {
            readArmed_ = false;
            UpdateInterest();
            if (Wants(kNotifyRead))
                OnReceive(0);
        }
        return;
    case State::Connected:
        HandleConnected(revents);
        return;
    case State::Closed:
    case State::Resolving:
    case State::PeerClosed:
        return;
    }
}

// Order of work: urgent data first, then reading or the close, then writing. After each handler,
// `stillHere` stops the processing if the handler destroyed or closed the socket.
void AsyncSocket::HandleConnected(short revents)
{
    const std::weak_ptr<int> alive = life_;
    const auto stillHere = [&] { return !alive.expired() && state_ == State::Connected; };

    if ((revents & POLLPRI) != 0 && outOfBandArmed_) {
        outOfBandArmed_ = false;
        UpdateInterest();
        if (Wants(kNotifyOutOfBand))
            OnOutOfBandData(0);
        if (!stillHere())
            return;
    }
    if (readArmed_ && (revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) != 0) {
        // Readable without a hang-up or an error: data waits. Otherwise a peek
        // tells waiting data from the end of the stream, so the close is
        // reported only once everything received has been read.
        char probe;
        const bool endOrError = (revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
        // With POLLIN|POLLRDHUP and 10 bytes unread, the peek returns 1 and OnReceive runs, so the
        // close is reported on a later wake-up. A peek of 0 means the stream ended, so OnClose(0)
        // runs; an error other than EAGAIN gives OnClose with that errno.
        const ssize_t waiting = endOrError ? recv(fd_.Get(), &probe, 1, MSG_PEEK | MSG_DONTWAIT) : 1;
        if (waiting > 0) {
            readArmed_ = false;
            UpdateInterest();
            if (Wants(kNotifyRead))
                OnReceive(0);
            if (!stillHere())
                return;
        } else if (waiting == 0 || errno != EAGAIN) {
            const int error = waiting == 0 ? 0 : errno;
            state_ = State::PeerClosed;
            readArmed_ = writeArmed_ = outOfBandArmed_ = false;
            UpdateInterest();
            if (Wants(kNotifyClose))
                OnClose(error);
            return;
        }
    }
    if (writeArmed_ && (revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
        writeArmed_ = false;
        UpdateInterest();
        if (Wants(kNotifyWrite))
            OnSend(0);
        if (!stillHere())
            return;
    }
    // A hang-up while unread data waits: poll again once the data is read.
    if ((revents & (POLLERR | POLLHUP)) != 0 && !readArmed_ && !writeArmed_) {
        // Read and write are both disarmed, so dropping POLLPRI leaves the watch asking for no
        // events until a Receive or Send arms it again.
        outOfBandArmed_ = false;
        UpdateInterest();
    }
}

// The default handlers do nothing; a subclass overrides those it asked for in `notifications`.
void AsyncSocket::OnReceive(int) {}
void AsyncSocket::OnSend(int) {}
void AsyncSocket::OnOutOfBandData(int) {}
void AsyncSocket::OnAccept(int) {}
void AsyncSocket::OnConnect(int) {}
void AsyncSocket::OnClose(int) {}

} // namespace platform

#pragma once
// An asynchronous IPv4 socket whose notifications arrive through the creating
// thread's EventLoop, while that thread pumps it.
//
// Hostile input: everything received comes from the network; this class only
// moves bytes and never interprets them.
//
// Notifications (virtual, no-ops here; subclasses override what they need):
//  - OnConnect(error): a Connect ended; error 0 on success, else an errno value.
//    A successful connect is followed by OnSend.
//  - OnReceive: data (or a datagram) waits. Delivered again only after the next
//    Receive/ReceiveFrom call, so a handler that reads part of it is told again.
//  - OnSend: sending is possible again after a Send could not take everything.
//  - OnOutOfBandData: urgent data waits; again only after a Receive with MSG_OOB.
//  - OnAccept: a connection waits on a listener; again only after Accept.
//  - OnClose(error): the peer closed (error 0) or reset the connection. It comes
//    only once all received data has been read, and at most once.
// A handler may Close or destroy its own socket; nothing touches it afterwards.
//
// Sends never raise SIGPIPE (MSG_NOSIGNAL); a reset peer gives an error value.
// Connected stream sockets have TCP_NODELAY set. Host names go through the
// thread's HostResolver (platform/net/HostResolver.h): a stream Connect to a
// name resolves it through the event loop and connects once the answer is
// there, so the caller's connect time-out covers the look-up too; a name that
// cannot be resolved ends the connect with OnConnect(EHOSTUNREACH), or with
// false at once when the resolver knew that at once. Bind addresses and
// datagram destinations given as names wait for the resolver in place.
// Errors are reported as false or -1 with LastError() giving the errno value
// (EINPROGRESS for a connect still under way, EWOULDBLOCK for a send or
// receive that would block, EHOSTUNREACH for a name that cannot be resolved).
//
// Threads: a socket belongs to the thread that constructed it.

#include "platform/dns/DnsResolver.h"
#include "platform/eventloop/EventLoop.h"
#include "platform/files/Files.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/socket.h>

namespace platform {

// Notifications a socket asks for (Create's `notifications`).
inline constexpr unsigned kNotifyRead = 1;
inline constexpr unsigned kNotifyWrite = 2;
inline constexpr unsigned kNotifyOutOfBand = 4;
inline constexpr unsigned kNotifyAccept = 8;
inline constexpr unsigned kNotifyConnect = 16;
inline constexpr unsigned kNotifyClose = 32;
inline constexpr unsigned kNotifyAll = 63;

class AsyncSocket {
public:
    AsyncSocket();
    virtual ~AsyncSocket();
    AsyncSocket(const AsyncSocket&) = delete;
    AsyncSocket& operator=(const AsyncSocket&) = delete;

    // Opens a socket of `type` (SOCK_STREAM or SOCK_DGRAM) bound to `port` (0:
    // any) on `bindAddress` (a dotted address or a name; empty: every address).
    // Datagram sockets may broadcast; a stream socket on a fixed port may rebind
    // while old connections of a previous run linger.
    bool Create(unsigned port = 0, int type = SOCK_STREAM, unsigned notifications = kNotifyAll,
                const std::string& bindAddress = {});

    // Starts connecting to `host` and `port`. Returns true when connected at once,
    // false with LastError() EINPROGRESS while it runs; OnConnect tells the end.
    bool Connect(const std::string& host, unsigned port);

    bool Listen(int backlog = 5);

    // Takes a waiting connection into `connected`, which must not be open; the new
    // connection asks for the listener's notifications.
    bool Accept(AsyncSocket& connected);

    // Sends what the socket takes now; returns the count or -1.
    int Send(const void* data, std::size_t length, int flags = 0);
    // Returns the count received, 0 when the peer has closed, or -1.
    int Receive(void* buffer, std::size_t length, int flags = 0);
    int SendTo(const void* data, std::size_t length, unsigned port, const std::string& host, int flags = 0);
    int ReceiveFrom(void* buffer, std::size_t length, std::string& host, unsigned& port, int flags = 0);

    // Datagram sockets: as ReceiveFrom, and `interfaceIndex` tells the network
    // interface the datagram arrived on (0 when unknown).
    int ReceiveFromInterface(void* buffer, std::size_t length, std::string& host, unsigned& port,
                             unsigned& interfaceIndex);
    // Datagram sockets: as SendTo, leaving through interface `interfaceIndex`
    // (0: as routed), which is how a limited broadcast reaches one network.
    int SendToInterface(const void* data, std::size_t length, unsigned port, const std::string& host,
                        unsigned interfaceIndex);

    // Stream sockets: the bytes sent that the peer has not acknowledged yet,
    // that is not yet taken into its receive buffer (SIOCOUTQ); nullopt when
    // the socket cannot tell (not open, or not connected).
    std::optional<std::size_t> UnsentBytes() const;
    // Stream sockets: with `discard`, a later Close (or the destruction)
    // resets the connection and drops the bytes the peer has not taken
    // (SO_LINGER with a time of 0) instead of sending them before the end of
    // the stream; without, a close ends the stream as usual. False when the
    // socket refused the option.
    bool SetDiscardUnsentOnClose(bool discard);

    bool GetPeerName(std::string& host, unsigned& port) const;
    bool GetSockName(std::string& host, unsigned& port) const;

    // Stops all notifications and closes the handle (no-op when not open).
    virtual void Close();

    int LastError() const { return lastError_; }
    bool IsOpen() const { return fd_.Valid(); }

protected:
    virtual void OnReceive(int error);
    virtual void OnSend(int error);
    virtual void OnOutOfBandData(int error);
    virtual void OnAccept(int error);
    virtual void OnConnect(int error);
    virtual void OnClose(int error);

private:
    enum class State { Closed, Open, Resolving, Connecting, Connected, Listening, PeerClosed };

    bool Adopt(int fd, int type, unsigned notifications);
    // Starts the connect to a resolved address (as Connect reports it).
    bool ConnectTo(std::uint32_t address, unsigned port);
    // The resolver's answer for a Connect to a name.
    void OnResolved(std::optional<std::uint32_t> address);
    void HandleEvents(short revents);
    void HandleConnected(short revents);
    void UpdateInterest();
    bool Fail(int error);
    int FailIo(int error);
    bool Wants(unsigned notification) const { return (notifications_ & notification) != 0; }

    EventLoop* loop_;
    UniqueFd fd_;
    int type_ = SOCK_STREAM;
    unsigned notifications_ = kNotifyAll;
    State state_ = State::Closed;
    bool readArmed_ = false;
    bool writeArmed_ = false;
    bool outOfBandArmed_ = false;
    int lastError_ = 0;
    // A Connect to a name: the look-up under way, the port it is for, whether
    // Connect has returned meanwhile, and what it returns when answered at once.
    DnsRequest resolving_;
    unsigned resolvingPort_ = 0;
    bool resolveDeferred_ = false;
    bool connectedAtOnce_ = false;
    IoWatch watch_;
    // Expires when the socket is destroyed, so event handling can tell whether a
    // notification deleted it.
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

} // namespace platform

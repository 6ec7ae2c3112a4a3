/*
 * Implements the data connection of one transfer: the constructor starts the channel's overall
 * deadline, active mode goes through Listen then Accept, passive mode through StartConnect then
 * WaitConnected, and both then use Receive or SendAll and Close. Every wait goes through WaitFor,
 * which pumps the thread's EventLoop for no longer than the nearer of the per-wait timer and the
 * deadline. DataSocket's callbacks run inside those pumps and set the flags that WaitConnected and
 * Receive poll. Each failure goes through Fail, which records the text and returns false.
 */
#include "common/ktFTPDataChannel.h"

#include "common/Dialog_with_Logfile_and_Trigger.h"
#include "common/ktFormat.h"
#include "common/ktTimeout.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace {

// Waiting connections the listener holds.
constexpr int kListenBacklog = 5;

} // namespace

// Runs inside a Pump; WaitConnected loops until this sets connectDone.
void ktFTPDataChannel::DataSocket::OnConnect(int error)
{
    connectDone = true;
    connectError = error;
}

// A non-zero error marks a reset, which Receive must tell apart from the plain end of data that
// the read after it returns.
void ktFTPDataChannel::DataSocket::OnClose(int error)
{
    closeError = error;
}

ktFTPDataChannel::ktFTPDataChannel(std::string serverAddress, platform::Millis timeout, platform::Millis deadline,
                                   Dialog_with_Logfile_and_Trigger* sink)
    : serverAddress_(std::move(serverAddress)), timeout_(timeout), sink_(sink)
{
    // The deadline runs from construction, so the time spent getting connected counts against the
    // whole transfer's limit.
    deadline_.Start(deadline);
}

bool ktFTPDataChannel::Fail(TextId textId)
{
    failureText_ = FormatResourceString(textId);
    return false;
}

bool ktFTPDataChannel::WithinDeadline()
{
    // Fail returns false, so an expired deadline yields false with the failure text set.
    return !deadline_.IsExpired() || Fail(TextId::DataTimeout);
}

bool ktFTPDataChannel::WaitFor(const ktTimeout& timer)
{
    if (timer.IsExpired() || !WithinDeadline())
        return Fail(TextId::DataTimeout);
    // Pumping for the lesser remaining time makes the loop return by the time either limit has run
    // out, so the next check can end the wait.
    platform::EventLoop::ForThisThread().Pump(std::min(timer.Remaining(), deadline_.Remaining()));
    return true;
}

bool ktFTPDataChannel::Listen(unsigned& port)
{
    std::string address;
    // Port 0 lets the system pick a free port, and GetSockName reads back the one it chose.
    if (!listener_.Create(0, SOCK_STREAM, platform::kNotifyAccept, {}) || !listener_.Listen(kListenBacklog) ||
        !listener_.GetSockName(address, port))
        return Fail(TextId::FtpNetworkError);
    return true;
}

bool ktFTPDataChannel::Accept()
{
    ktTimeout timer;
    timer.Start(timeout_);
    for (;;) {
        // The timer is started once per Accept and is not restarted after a refused connection, so
        // foreign connections cannot stretch the wait beyond timeout_.
        if (listener_.Accept(data_)) {
            std::string peer;
            unsigned peerPort = 0;
            if (data_.GetPeerName(peer, peerPort) && peer == serverAddress_)
                return true;
            // Someone else raced the server to the port: never take data from them.
            data_.Close();
            if (sink_ != nullptr)
                sink_->WriteLogLine(FormatResourceString(TextId::ForeignDataConnection, peer.c_str()));
        } else if (listener_.LastError() != EWOULDBLOCK && listener_.LastError() != ECONNABORTED) {
            return Fail(TextId::FtpNetworkError);
        }
        if (!WaitFor(timer))
            return false;
    }
}

bool ktFTPDataChannel::StartConnect(unsigned port)
{
    if (!data_.Create(0, SOCK_STREAM, platform::kNotifyAll, {}))
        return Fail(TextId::FtpNetworkError);
    // An immediate failure is recorded as if OnConnect had reported it, so WaitConnected ends at
    // once with DataConnectionBroken instead of waiting out the timer.
    if (!data_.Connect(serverAddress_, port) && data_.LastError() != EINPROGRESS) {
        data_.connectDone = true;
        data_.connectError = data_.LastError();
    }
    return true;
}

bool ktFTPDataChannel::WaitConnected()
{
    ktTimeout timer;
    timer.Start(timeout_);
    while (!data_.connectDone)
        if (!WaitFor(timer))
            return false;
    return data_.connectError == 0 || Fail(TextId::DataConnectionBroken);
}

long ktFTPDataChannel::Receive(char* buffer, std::size_t size)
{
    ktTimeout timer;
    timer.Start(timeout_);
    for (;;) {
        if (!WithinDeadline())
            return -1;
        // The timer is not restarted inside the loop, so each call must see a byte, the end or a
        // failure within timeout_.
        const int got = data_.Receive(buffer, size);
        if (got > 0)
            return got;
        // A 0 after a reset counts as a failure, so a transfer cut off by a reset is never taken
        // as complete.
        if (got == 0 && data_.closeError == 0)
            return 0;
        if (got == 0 || data_.LastError() != EWOULDBLOCK) {
            Fail(TextId::DataConnectionBroken);
            return -1;
        }
        if (!WaitFor(timer))
            return -1;
    }
}

bool ktFTPDataChannel::SendAll(const char* data, std::size_t size)
{
    ktTimeout timer;
    timer.Start(timeout_);
    std::size_t sent = 0;
    while (sent < size) {
        if (!WithinDeadline())
            return false;
        const int now = data_.Send(data + sent, size - sent);
        if (now > 0) {
            sent += static_cast<std::size_t>(now);
            // Progress restarts the per-wait timer: a slow but moving upload only fails on the
            // overall deadline.
            timer.Restart();
            continue;
        }
        // A send of 0 bytes is treated like EWOULDBLOCK and waits.
        if (now < 0 && data_.LastError() != EWOULDBLOCK)
            return Fail(TextId::DataConnectionBroken);
        if (!WaitFor(timer))
            return false;
    }
    return true;
}

void ktFTPDataChannel::Close()
{
    data_.Close();
    listener_.Close();
}

#include "common/HttpGet.h"

#include "common/SourceAddress.h"
#include "common/ktBase64.h"
#include "common/ktException.h"
#include "common/ktSocket.h"
#include "common/ktTimeout.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <vector>

namespace {

// Bytes taken per receive.
constexpr std::size_t kReceiveChunk = 100000;
// Bytes taken per notification at most, so the deadline and the rest of the
// loop are served while a fast server sends a large body.
constexpr std::size_t kMaxBytesPerNotification = 4 * kReceiveChunk;
constexpr int kMaxPort = 65535;
constexpr int kStatusProxyAuthenticationRequired = 407;

// A line socket that hands every received byte, unframed, to the reply
// reader: a document is taken byte for byte (NUL bytes and lone line ends
// included), which line framing would not keep.
class HttpSocket : public ktSocket {
public:
    explicit HttpSocket(ktHttpReply& reply) : m_Reply(reply) { m_nTimeout = kHttpTimeoutSeconds; }

    void OnReceive(int) override
    {
        thread_local std::vector<char> buffer(kReceiveChunk);
        for (std::size_t taken = 0; !m_bClosed && taken < kMaxBytesPerNotification;) {
            const int got = Receive(buffer.data(), buffer.size());
            if (got == 0)
                break; // the peer closed: OnClose follows
            if (got < 0) {
                if (LastError() != EWOULDBLOCK) {
                    m_bReset = true;
                    Close();
                }
                break;
            }
            m_bActivity = true;
            taken += static_cast<std::size_t>(got);
            if (!m_Reply.Add(std::string_view(buffer.data(), static_cast<std::size_t>(got))))
                break; // complete or failed: nothing more is wanted
        }
    }

    void OnClose(int error) override
    {
        m_bReset = m_bReset || error != 0;
        ktSocket::OnClose(error);
    }

    // The connection ended with a reset or receive error rather than an orderly close.
    bool m_bReset = false;

private:
    ktHttpReply& m_Reply;
};

// Where to connect.
struct Target {
    std::string host;
    unsigned port = 0;
};

bool HasLineBreakOrNul(const std::string& text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}

// "name" or "name:port" of the host argument.
bool ParseHost(const std::string& host, Target& target)
{
    const std::size_t colon = host.find(':');
    target.host = host.substr(0, colon);
    target.port = kHttpDefaultPort;
    if (colon == std::string::npos)
        return !target.host.empty();
    const std::string_view digits = std::string_view(host).substr(colon + 1);
    int port = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (error != std::errc() || end != digits.data() + digits.size() || port < 1 || port > kMaxPort)
        return false;
    target.port = static_cast<unsigned>(port);
    return !target.host.empty();
}

bool IsSuccess(int status)
{
    return status >= 200 && status <= 299;
}

std::string CredentialsHeader(const std::string& user, const std::string& password)
{
    std::string encoded;
    CBase64Coding().Encode(user + ":" + password, encoded);
    std::erase(encoded, '\r');
    std::erase(encoded, '\n');
    return "Proxy-Authorization: Basic " + encoded + "\r\n";
}

// Waits for the reply until it is complete, fails, or shows a status that is
// not a success (its body is not wanted).
void AwaitReply(HttpSocket& socket, ktHttpReply& reply)
{
    ktTimeout overall;
    overall.Start(static_cast<platform::Millis>(kHttpOverallSeconds) * 1000);
    ktTimeout inactivity;
    inactivity.Start(static_cast<platform::Millis>(socket.m_nTimeout) * 1000);
    socket.m_bActivity = false;
    platform::EventLoop& loop = platform::EventLoop::ForThisThread();
    for (;;) {
        if (!socket.m_bClosed)
            socket.OnReceive(0); // takes in data even when its notification has not come yet
        if (reply.Finished() || (reply.HeaderDone() && !IsSuccess(reply.Status())))
            return;
        if (socket.m_bClosed) {
            reply.End(!socket.m_bReset);
            return;
        }
        if (socket.m_bActivity) {
            socket.m_bActivity = false;
            inactivity.Restart();
        }
        if (inactivity.IsExpired() || overall.IsExpired())
            return;
        loop.Pump(std::min(inactivity.Remaining(), overall.Remaining()));
        if (!socket.PumpMessages())
            return; // the thread is asked to quit: the unfinished reply counts as timed out
    }
}

// The status of `failure` in words of its own, for a failure no exception told.
HttpStatus Failed(HttpFailure failure)
{
    switch (failure) {
    case HttpFailure::None:
        break;
    case HttpFailure::BadRequest:
        return {failure, "the host, port or request cannot be used"};
    case HttpFailure::Bind:
        return {failure, "the socket could not be made on the source address"};
    case HttpFailure::Connect:
        return {failure, "the connection was refused"};
    case HttpFailure::Send:
        return {failure, "the request could not be sent"};
    case HttpFailure::Timeout:
        return {failure, "no complete reply within the time-out"};
    case HttpFailure::Malformed:
        return {failure, "the reply is not HTTP"};
    case HttpFailure::TooLarge:
        return {failure, "the reply is beyond its size limit"};
    case HttpFailure::Unsupported:
        return {failure, "the reply has a transfer coding other than identity"};
    case HttpFailure::Truncated:
        return {failure, "the connection ended before the reply was complete"};
    case HttpFailure::Status:
        return {failure, "the reply's status is not a success"};
    }
    return {};
}

// A failure the socket threw: its text and errno.
HttpStatus Failed(HttpFailure failure, const ktException& e)
{
    return {failure, e.GetText(), e.GetErrno()};
}

// One request on a new connection; the reply lands in `reply`.
HttpStatus Exchange(const Target& target, const std::string& bindAddress, const std::string& requestText,
                    ktHttpReply& reply)
{
    HttpSocket socket(reply);
    const std::string local = SourceBindAddress(bindAddress);
    const bool created =
        local.empty() ? socket.Create() : socket.CreateBound(0, SOCK_STREAM, platform::kNotifyAll, local);
    if (!created)
        return Failed(HttpFailure::Bind);
    try {
        if (!socket.Connect(target.host, target.port))
            return Failed(HttpFailure::Connect);
    } catch (const ktException& e) {
        return Failed(HttpFailure::Connect, e);
    }
    try {
        if (socket.WriteLine(requestText) != static_cast<int>(requestText.size()))
            return Failed(HttpFailure::Send);
    } catch (const ktException& e) {
        return Failed(HttpFailure::Send, e);
    }
    AwaitReply(socket, reply);
    socket.Close();
    if (reply.GetState() == ktHttpReply::State::Failed)
        return Failed(reply.Failure());
    if (!reply.HeaderDone())
        return Failed(HttpFailure::Timeout);
    if (!IsSuccess(reply.Status()))
        return Failed(HttpFailure::Status);
    if (!reply.Finished())
        return Failed(HttpFailure::Timeout);
    return {};
}

} // namespace

HttpGetResult HttpFetch(const std::string& host, const std::string& request, const std::string& bindAddress,
                        bool useProxy, const std::string& proxyHost, int proxyPort, const std::string& proxyUser,
                        const std::string& proxyPassword, std::size_t maxBodyBytes)
{
    HttpGetResult result;
    Target target;
    // A line break in the request or host would add header fields of its own.
    if (HasLineBreakOrNul(host) || HasLineBreakOrNul(request) || !ParseHost(host, target)) {
        result.failure = Failed(HttpFailure::BadRequest);
        return result;
    }
    if (useProxy) {
        if (proxyHost.empty() || proxyPort < 1 || proxyPort > kMaxPort) {
            result.failure = Failed(HttpFailure::BadRequest);
            return result;
        }
        target = {proxyHost, static_cast<unsigned>(proxyPort)};
    }

    const std::size_t bodyLimit = std::min(maxBodyBytes, kMaxHttpBodyBytes);
    const std::string head = request + " HTTP/1.0\r\nHost: " + host + "\r\n";
    auto reply = std::make_unique<ktHttpReply>(kMaxHttpHeaderBytes, bodyLimit);
    result.failure = Exchange(target, bindAddress, head + "\r\n", *reply);
    if (result.failure.code == HttpFailure::Status && reply->Status() == kStatusProxyAuthenticationRequired &&
        useProxy && !proxyUser.empty()) {
        // The proxy may have closed the first connection: ask again on a new one.
        reply = std::make_unique<ktHttpReply>(kMaxHttpHeaderBytes, bodyLimit);
        result.failure =
            Exchange(target, bindAddress, head + CredentialsHeader(proxyUser, proxyPassword) + "\r\n", *reply);
    }
    result.status = reply->Status();
    if (result.failure)
        result.body = reply->TakeBody();
    return result;
}

std::string HttpGet(const std::string& host, const std::string& request, const std::string& bindAddress, bool useProxy,
                    const std::string& proxyHost, int proxyPort, const std::string& proxyUser,
                    const std::string& proxyPassword)
{
    HttpGetResult result =
        HttpFetch(host, request, bindAddress, useProxy, proxyHost, proxyPort, proxyUser, proxyPassword);
    return result.failure ? std::move(result.body) : std::string(kHttpFailed);
}

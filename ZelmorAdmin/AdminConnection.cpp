/*
 * Runs one administration session over a pinned TLS line socket. OpenTrusted connects and compares
 * the peer's certificate fingerprint. Connect then sends the password and waits for the greeting,
 * and Request sends a command and waits for its reply. Lines reach Dispatch either from the
 * socket's receive callback through TakeLines, or from a waiting loop that pumps the thread's
 * event loop; m_bWaiting decides which of the two takes them. Close discards the socket and the
 * owed-reply count, so each open starts with nothing owed.
 */
#include "ZelmorAdmin/AdminConnection.h"

#include "common/ktException.h"
#include "common/ktFormat.h"
#include "common/ktTimeout.h"
#include "platform/crypto/Secret.h"

namespace {

constexpr std::string_view kGreeting = "Connected to Zelmor service on ";

bool IsLogLine(const std::string& line)
{
    // A log line ends in CR LF; a reply ends in a CR alone. For example "ok\r" gives false and
    // "text\r\n" gives true.
    return line.size() >= 2 && line.ends_with("\r\n");
}

} // namespace

// The line socket, telling its connection when lines have arrived.
class AdminConnection::Socket : public AdminLineSocket {
public:
    explicit Socket(AdminConnection& owner) : m_Owner(owner) { m_bForwardLines = false; }

    void OnReceive(int error) override
    {
        AdminLineSocket::OnReceive(error);
        // TakeLines returns at once while Connect or Request is waiting, so those loops take the
        // lines themselves and the greeting or reply is not written to the log.
        m_Owner.TakeLines();
    }
    void OnClose(int error) override
    {
        AdminLineSocket::OnClose(error);
        // OnSocketClosed ignores closes that come before the login has completed.
        m_Owner.OnSocketClosed();
    }

private:
    AdminConnection& m_Owner;
};

AdminConnection::AdminConnection(Dialog_with_Logfile_and_Trigger& sink) : m_Sink(sink) {}

AdminConnection::~AdminConnection()
{
    Close();
}

bool AdminConnection::OpenTrusted(const std::string& host, unsigned port, const std::string& trustedFingerprint,
                                  Result& result)
{
    // Dropping any earlier socket here also zeroes m_nOwed. Clearing the interrupt flag keeps an
    // Abort aimed at an earlier wait from cancelling this connect.
    Close();
    m_bInterrupted = false;
    m_Socket = std::make_unique<Socket>(*this);
    // The service's own lines never reach the live log as traffic.
    m_Socket->m_pSink = &m_Sink;
    try {
        if (!m_Socket->Create())
            throw ktException::FromTable(TextId::ConnectDenied);
        if (!m_Socket->Connect(host, port))
            throw ktException::FromTable(TextId::ConnectDenied);
    } catch (const ktException& failure) {
        // The catch also receives handshake failures from Connect. Every failure to connect
        // becomes Failed, with the exception's text as the error.
        Close();
        result.outcome = Outcome::Failed;
        result.error = failure.GetText();
        return false;
    }
    // The fingerprint is kept even when it is rejected, so the caller can show it.
    result.fingerprint = m_Socket->PeerFingerprint();
    if (trustedFingerprint.empty() || result.fingerprint != trustedFingerprint) {
        Close();
        // An empty trusted fingerprint gives NewCertificate, and a mismatch gives
        // ChangedCertificate. Either way the socket is gone before any byte has been sent.
        result.outcome = trustedFingerprint.empty() ? Outcome::NewCertificate : Outcome::ChangedCertificate;
        return false;
    }
    return true;
}

AdminConnection::Result AdminConnection::CheckCertificate(const std::string& host, unsigned port,
                                                          const std::string& trustedFingerprint)
{
    Result result;
    if (OpenTrusted(host, port, trustedFingerprint, result)) {
        // A check never stays connected; Trusted is set only here.
        Close();
        result.outcome = Outcome::Trusted;
    }
    return result;
}

AdminConnection::Result AdminConnection::Connect(const std::string& host, unsigned port,
                                                 const std::string& trustedFingerprint, std::string& password)
{
    Result result;
    if (!OpenTrusted(host, port, trustedFingerprint, result)) {
        // The password is wiped on this early return as well as on the send path.
        platform::WipeSecret(password);
        return result;
    }
    // The login line: the password and CR LF, in one write (built in a buffer
    // of its final size, so no copy of the secret is left behind unwiped).
    std::string line;
    line.reserve(password.size() + 2);
    line.append(password).append("\r\n");
    platform::WipeSecret(password);
    const int sent = m_Socket->SendRaw(line.data(), line.size());
    platform::WipeSecret(line);
    // If the write fails, the outcome stays at Result's default, Failed.
    if (sent < 0) {
        Close();
        result.error = FormatResourceString(TextId::ConnectionClosed);
        return result;
    }
    // The first line is the greeting, or the service closes: a wrong password.
    ktTimeout timer;
    // For example, kLoginSeconds = 90 gives a limit of 90000 ms.
    timer.Start(static_cast<platform::Millis>(kLoginSeconds) * 1000);
    // This flag makes socket-driven TakeLines calls hold back, so the greeting stays queued for
    // this loop.
    m_bWaiting = true;
    std::string first;
    platform::EventLoop& loop = platform::EventLoop::ForThisThread();
    for (first = NextLine();
         first.empty() && !m_Socket->m_bClosed && !timer.IsExpired() && !loop.IsQuitting() && !m_bInterrupted;
         first = NextLine())
        loop.Pump(timer.Remaining());
    m_bWaiting = false;
    if (first.empty() || !first.starts_with(kGreeting)) {
        // Only an empty first line on a closed socket counts as a refusal. A time-out, an
        // interrupt, a quitting loop or an unexpected first line all give Failed with the time-out
        // text.
        const bool refused = first.empty() && m_Socket->m_bClosed;
        Close();
        result.outcome = refused ? Outcome::WrongPassword : Outcome::Failed;
        result.error = refused ? "" : FormatResourceString(TextId::TimeoutMessage);
        return result;
    }
    m_Sink.WriteLogLine(first);
    // Lines that arrived behind the greeting go to the log now. Lines that arrive later come
    // through the receive callback.
    TakeLines();
    m_bLoggedIn = true;
    result.outcome = Outcome::Connected;
    return result;
}

void AdminConnection::OnSocketClosed()
{
    if (!m_bLoggedIn)
        return;
    // The flag is cleared before the handler runs, so a loss is reported only once.
    m_bLoggedIn = false;
    if (m_Lost)
        m_Lost();
}

bool AdminConnection::IsConnected() const
{
    return m_Socket != nullptr && m_Socket->m_bConnected && !m_Socket->m_bClosed;
}

void AdminConnection::Close()
{
    m_bLoggedIn = false;
    // Replies owed by the old socket can never arrive, so the count restarts at zero.
    m_Socket.reset();
    m_nOwed = 0;
}

void AdminConnection::Abort()
{
    // Waits check this flag after each pump, so they give up at their next turn.
    m_bInterrupted = true;
    if (m_Socket != nullptr)
        m_Socket->Abort();
}

void AdminConnection::Trigger()
{
    if (!IsConnected())
        throw ktException::FromTable(TextId::ConnectionClosed);
    // No reply is counted for the trigger, so any answer to it arrives while nothing is owed and
    // is logged.
    m_Socket->WriteLine("t");
}

std::string AdminConnection::NextLine()
{
    if (m_Socket == nullptr)
        return {};
    std::string line;
    m_Socket->TakeLine(line);
    return line;
}

bool AdminConnection::Dispatch(std::string& line)
{
    // For example, "x\r" with nothing owed is logged.
    if (IsLogLine(line) || m_nOwed == 0) {
        m_Sink.WriteLogLine(line);
        return false;
    }
    // A reply: to the oldest request still owed one.
    --m_nOwed;
    // Replies are counted off oldest first. Suppose request A timed out with one reply owed, and
    // then B is sent, so two are owed. A's late reply leaves one owed and returns false, so it is
    // dropped. The next reply leaves none owed and is B's answer.
    return m_nOwed == 0 && m_bWaiting;
}

void AdminConnection::TakeLines()
{
    // A waiting request takes the lines itself; a call made while this loop
    // takes a line (the socket reads on as room is made) leaves the later
    // lines to the loop, so they are handed on in order.
    if (m_bWaiting || m_bTaking)
        return;
    m_bTaking = true;
    struct Done {
        bool& taking;
        ~Done() { taking = false; }
    } done{m_bTaking};
    for (std::string line = NextLine(); !line.empty(); line = NextLine())
        Dispatch(line);
}

std::string AdminConnection::Request(const std::string& command, int seconds)
{
    if (!IsConnected())
        throw ktException::FromTable(TextId::ConnectionClosed);
    m_bInterrupted = false;
    // The reply is counted before the write.
    ++m_nOwed;
    if (m_Socket->WriteLine(command) < 0)
        throw ktException::FromTable(TextId::ConnectionClosed);
    ktTimeout timer;
    // This value is the longest silence allowed, not the total time of the request.
    timer.Start(static_cast<platform::Millis>(seconds) * 1000);
    m_bWaiting = true;
    struct Done {
        bool& waiting;
        ~Done() { waiting = false; }
    } done{m_bWaiting};
    for (;;) {
        for (std::string line = NextLine(); !line.empty(); line = NextLine()) {
            timer.Restart(); // the time-out counts silence
            if (Dispatch(line)) {
                line.pop_back(); // the reply's CR
                return line;
            }
        }
        // Lines already received are taken before a close is reported.
        if (m_Socket->m_bClosed)
            throw ktException::FromTable(TextId::ConnectionClosed);
        // An interrupt and a time-out report the same text.
        if (m_bInterrupted || timer.IsExpired())
            throw ktException::FromTable(TextId::TimeoutMessage);
        platform::EventLoop& loop = platform::EventLoop::ForThisThread();
        if (loop.IsQuitting())
            throw ktException::FromTable(TextId::ConnectionClosed);
        // The pump waits at most the remaining silence. Lines that arrive during it stay queued
        // for the next round.
        loop.Pump(timer.Remaining());
    }
}

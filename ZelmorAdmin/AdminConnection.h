#pragma once
// One administration connection to a Zelmor service, the administration
// program's side: TLS, the certificate check, the password login, then the
// live log, the trigger and the requests of the configuration exchange.
//
// Certificate first: CheckCertificate connects, compares the certificate's
// fingerprint with the one the caller trusts for that service, and closes
// again without sending anything; the caller asks the administrator about a
// new or changed certificate, and asks the password only once the
// certificate is trusted. Login: Connect compares the fingerprint again
// (the peer may have changed since); no fingerprint trusted, or a different
// one: the connection is closed before anything is sent (NewCertificate,
// ChangedCertificate). Only over a matching session does the password go
// out, as one line; the caller's copy is wiped. The service answers a right
// password with its greeting and a wrong one by closing the connection,
// unanswered. A connection that the service closes later is reported once
// through the handler given to SetLostHandler.
//
// Replies and log lines: the service ends a reply with a CR alone and a log
// line with CR LF. Every line is taken in here: a log line goes to the sink
// (the live log, also while a request waits); a reply answers the oldest
// request still owed its reply. The service answers every request exactly
// once and in order, so a reply that arrives after its request gave up (a
// time-out, a cancel) is recognised by that count and dropped; it is never
// taken as the answer to a later request. A line ending in a CR alone while
// no reply is owed is log text.
//
// Hostile input: everything the service sends (ktSocket_Telnet's limits);
// the password is sent only over a session whose certificate matched, and it
// is never traced or logged.
// Threads: the thread that created it; every wait pumps that thread's loop.

#include "ZelmorAdmin/AdminLineSocket.h"
#include "common/Dialog_with_Logfile_and_Trigger.h"

#include <functional>
#include <memory>
#include <string>

// The requests of the configuration exchange, as the exchange needs them.
class ExchangeRequests {
public:
    virtual ~ExchangeRequests() = default;
    // Sends `command` in one write and returns its reply without the CR;
    // waits while the service is silent for at most `seconds`. Throws
    // ktException when the connection is closed, the time-out passed or the
    // wait was interrupted.
    virtual std::string Request(const std::string& command, int seconds) = 0;
};

class AdminConnection : public ExchangeRequests {
public:
    static constexpr unsigned kPort = 22773;
    // The most the greeting may take after the password: the service spaces
    // its password checks, and after failed logins from this address it
    // waits up to a minute before checking the next one.
    static constexpr int kLoginSeconds = 90;

    enum class Outcome { Connected, Trusted, NewCertificate, ChangedCertificate, WrongPassword, Failed };
    struct Result {
        Outcome outcome = Outcome::Failed;
        std::string fingerprint; // the certificate shown (all but Failed)
        std::string error;       // Failed: what failed
    };

    // `sink` takes the live log and must outlive the connection.
    explicit AdminConnection(Dialog_with_Logfile_and_Trigger& sink);
    ~AdminConnection() override;
    AdminConnection(const AdminConnection&) = delete;
    AdminConnection& operator=(const AdminConnection&) = delete;

    // Connects, shows nothing and closes: Trusted when the certificate is
    // the trusted one, else NewCertificate, ChangedCertificate or Failed.
    Result CheckCertificate(const std::string& host, unsigned port, const std::string& trustedFingerprint);
    // Connects and logs in (see above). `password` is wiped.
    Result Connect(const std::string& host, unsigned port, const std::string& trustedFingerprint,
                   std::string& password);
    // Called (on this connection's thread) when the service closes a
    // connection that had logged in.
    void SetLostHandler(std::function<void()> lost) { m_Lost = std::move(lost); }
    bool IsConnected() const;
    void Close();

    // Starts a full mail cycle ("t"). Throws ktException 98 when closed.
    void Trigger();
    std::string Request(const std::string& command, int seconds) override;
    // Makes the waiting request (if any) give up at once.
    void InterruptWait() { m_bInterrupted = true; }
    // Makes every wait of this connection give up at once, a connect
    // included; the connection is then of no further use.
    void Abort();

private:
    class Socket;
    // Opens the TLS session and compares the certificate; false (with the
    // result filled in and the connection closed) unless it is trusted.
    bool OpenTrusted(const std::string& host, unsigned port, const std::string& trustedFingerprint, Result& result);
    // The socket reported its close.
    void OnSocketClosed();
    // Hands the received lines to the sink, or to the waiting request.
    void TakeLines();
    // The next received line, "" when none waits.
    std::string NextLine();
    // Takes one line; true when it is the reply a request waits for.
    bool Dispatch(std::string& line);

    Dialog_with_Logfile_and_Trigger& m_Sink;
    std::unique_ptr<Socket> m_Socket;
    // Requests sent whose reply has not arrived.
    int m_nOwed = 0;
    bool m_bWaiting = false;
    bool m_bTaking = false;
    bool m_bInterrupted = false;
    bool m_bLoggedIn = false;
    std::function<void()> m_Lost;
};

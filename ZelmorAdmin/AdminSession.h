#pragma once
// The main window's link to the network: the administration connection, the
// discovery socket and the configuration exchange live on a NetworkThread;
// their results come back to the GUI thread as calls of the handlers given.
//
// One operation runs at a time on the network thread (a connect, a trigger,
// a fetch or a send, each of which waits for the service); one asked for
// meanwhile runs after it, so nothing destroys or reuses the connection that
// an operation uses. A new Connect first ends the wait of one still under
// way. Results of a connect that a later Connect superseded are dropped.
//
// Threads: every member is called on the GUI thread, and every handler runs
// there. Handlers still queued when the session goes are dropped.

#include "ZelmorAdmin/AdminConnection.h"
#include "ZelmorAdmin/ConfigExchange.h"
#include "ZelmorAdmin/NetworkThread.h"
#include "ZelmorAdmin/ktSocket_Broadcaster.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class AdminSession {
public:
    using LogHandler = std::function<void(const std::string& line)>;
    using AnswerHandler = std::function<void(const std::string& hostName, const std::string& address)>;
    using ConnectHandler = std::function<void(const AdminConnection::Result& result)>;
    using ProgressHandler = std::function<void(const std::string& text, int percent)>;
    // After an exchange: the text fetched (Fetch) or "" (Send), or the failure.
    struct Outcome {
        std::optional<ExchangeFailure> failure;
        std::string detail;
        std::string text;
    };
    using ExchangeHandler = std::function<void(const Outcome& outcome)>;

    // `lost` is called when the service closes a connection that had logged in.
    AdminSession(LogHandler log, AnswerHandler answer, std::function<void()> lost = nullptr);
    ~AdminSession();
    AdminSession(const AdminSession&) = delete;
    AdminSession& operator=(const AdminSession&) = delete;

    // Opens the discovery socket on `answerPort` and sends one probe to
    // `probePort` when `probe` is set.
    void StartDiscovery(bool probe, unsigned answerPort = ktSocket_Broadcaster::kAnswerPort,
                        unsigned probePort = ktSocket_Broadcaster::kProbePort);

    // Ends the current connection and shows whether the certificate of the
    // service on `host` is the trusted one (see AdminConnection).
    void CheckCertificate(const std::string& host, unsigned port, const std::string& trustedFingerprint,
                          const ConnectHandler& done);
    // Ends the current connection and connects to `host` (see AdminConnection).
    void Connect(const std::string& host, unsigned port, const std::string& trustedFingerprint, std::string password,
                 const ConnectHandler& done);
    void Disconnect();
    // Sends the trigger; `done` gets "" or what failed.
    void Trigger(const std::function<void(const std::string& error)>& done);

    void Fetch(const ProgressHandler& progress, const ExchangeHandler& done);
    void Send(const std::string& text, const ProgressHandler& progress, const ExchangeHandler& done);
    // Ends the running exchange at its next step (or its current wait).
    void CancelExchange();

private:
    struct Remote;

    // Runs `task` on the network thread once no other operation runs there.
    void Run(std::function<void(Remote&)> task);
    // Calls `handler` on the GUI thread.
    void ToGui(std::function<void()> handler);
    void Exchange(const std::function<std::string(ExchangeRequests&, ExchangeProgress&)>& work,
                  const ProgressHandler& progress, const ExchangeHandler& done);

    // Runs the calls posted to it on its thread (the GUI thread); calls still
    // queued when it goes are dropped with it.
    class GuiCalls : public QObject {
    public:
        bool event(QEvent* event) override;
    };

    // GUI-thread receiver of the handlers' calls; it outlives the network thread.
    GuiCalls m_Context;
    LogHandler m_Log;
    AnswerHandler m_Answer;
    std::function<void()> m_Lost;
    std::shared_ptr<std::atomic<bool>> m_Cancel = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> m_ConnectGeneration = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<Remote> m_Remote;
    NetworkThread m_Network;
};

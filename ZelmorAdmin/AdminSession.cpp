/*
 * Keeps the administration connection and the discovery socket on a network thread, and returns
 * every result to the GUI thread as a posted Qt event that calls the caller's handler. Remote
 * holds the network-side state and is itself the connection's log sink. Run serialises operations:
 * a task posted while another is still running there waits in a queue. Two shared atomics link the
 * threads. A connect generation drops results that a later call superseded, and a cancel flag is
 * polled by the exchange's progress.
 */
#include "ZelmorAdmin/AdminSession.h"

#include "ZelmorAdmin/ktSocket_Broadcaster.h"
#include "common/ktException.h"

#include <QCoreApplication>
#include <QEvent>

#include <deque>

// What lives on the network thread.
struct AdminSession::Remote : Dialog_with_Logfile_and_Trigger {
    // owner is declared before connection, so the sink reference handed to the connection points
    // to a Remote whose owner is already set.
    explicit Remote(AdminSession& session) : owner(session), connection(*this) {}

    void WriteLogLine(const std::string& text) override
    {
        // The log handler and the line are copied into the call, which runs later on the GUI
        // thread.
        owner.ToGui([log = owner.m_Log, line = text] { log(line); });
    }
    void Trigger(int) override {}

    AdminSession& owner;
    AdminConnection connection;
    std::unique_ptr<ktSocket_Broadcaster> discovery;
    // busy is true while a task runs, and waiting holds the tasks that came meanwhile.
    bool busy = false;
    std::deque<std::function<void(Remote&)>> waiting;
};

namespace {

// A call handed to the GUI thread.
class CallEvent : public QEvent {
public:
    static QEvent::Type Kind()
    {
        // The type is registered once, on first use, and all CallEvents share it.
        static const auto kind = static_cast<QEvent::Type>(QEvent::registerEventType());
        return kind;
    }
    explicit CallEvent(std::function<void()> call) : QEvent(Kind()), m_Call(std::move(call)) {}
    void Run() const { m_Call(); }

private:
    std::function<void()> m_Call;
};

// Progress of an exchange, reported to the GUI thread.
class ForwardedProgress : public ExchangeProgress {
public:
    ForwardedProgress(std::function<void(const std::string&, int)> update, const std::atomic<bool>& cancelled)
        : m_Update(std::move(update)), m_Cancelled(cancelled)
    {
    }
    void Update(const std::string& text, int percent) override { m_Update(text, percent); }
    // The flag is set on the GUI thread and read here on the network thread, hence the atomic.
    bool Cancelled() const override { return m_Cancelled.load(); }

private:
    std::function<void(const std::string&, int)> m_Update;
    const std::atomic<bool>& m_Cancelled;
};

} // namespace

AdminSession::AdminSession(LogHandler log, AnswerHandler answer, std::function<void()> lost)
    : m_Log(std::move(log)), m_Answer(std::move(answer)), m_Lost(std::move(lost)),
      m_Remote(std::make_shared<Remote>(*this))
{
    if (m_Lost)
        m_Remote->connection.SetLostHandler([this] { ToGui([lost = m_Lost] { lost(); }); });
}

AdminSession::~AdminSession()
{
    // A running exchange sees the cancel at its next step.
    m_Cancel->store(true);
    // The connection and its sockets end on their own thread; the thread's
    // destructor then ends any wait and joins it.
    m_Network.Post([remote = std::move(m_Remote)]() mutable {
        remote->connection.Abort();
        remote.reset();
    });
}

bool AdminSession::GuiCalls::event(QEvent* event)
{
    // Events other than posted calls get Qt's default handling.
    if (event->type() != CallEvent::Kind())
        return QObject::event(event);
    static_cast<CallEvent*>(event)->Run();
    return true;
}

void AdminSession::ToGui(std::function<void()> handler)
{
    // The event loop owns the event from here.
    QCoreApplication::postEvent(&m_Context, new CallEvent(std::move(handler)));
}

void AdminSession::Run(std::function<void(Remote&)> task)
{
    m_Network.Post([remote = m_Remote, task = std::move(task)] {
        // A task that starts while another is still running on this thread is queued rather than
        // run inside it. That keeps a connect from replacing the socket a waiting Request is
        // using.
        if (remote->busy) {
            remote->waiting.push_back(task);
            return;
        }
        remote->busy = true;
        task(*remote);
        // The queue is drained in order, including tasks that queued tasks added.
        while (!remote->waiting.empty()) {
            auto next = std::move(remote->waiting.front());
            remote->waiting.pop_front();
            next(*remote);
        }
        remote->busy = false;
    });
}

void AdminSession::StartDiscovery(bool probe, unsigned answerPort, unsigned probePort)
{
    Run([probe, answerPort, probePort](Remote& remote) {
        AdminSession& session = remote.owner;
        // The callback captures the session by reference and copies the answer handler at the
        // moment each answer is posted.
        remote.discovery =
            std::make_unique<ktSocket_Broadcaster>([&session](const std::string& hostName, const std::string& address) {
                session.ToGui([answer = session.m_Answer, hostName, address] { answer(hostName, address); });
            });
        // A failure leaves the list without discovered entries.
        if (remote.discovery->Open(answerPort) && probe)
            remote.discovery->SendProbe(probePort);
    });
}

void AdminSession::Connect(const std::string& host, unsigned port, const std::string& trustedFingerprint,
                           std::string password, const ConnectHandler& done)
{
    // Suppose this Connect gets generation 3 and a CheckCertificate made right after it gets 4.
    // Task 3 then finds 4 and only wipes its password.
    const int generation = ++*m_ConnectGeneration;
    // A connect still waiting gives up at once.
    m_Network.Post([remote = m_Remote] { remote->connection.Abort(); });
    // A std::function must be copyable, so the copies share one string, which is wiped in one
    // place.
    auto secret = std::make_shared<std::string>(std::move(password));
    Run([this, generation, host, port, trustedFingerprint, secret, done](Remote& remote) {
        if (generation != m_ConnectGeneration->load()) {
            // A superseded connect wipes the password itself, since the connection never sees it.
            std::fill(secret->begin(), secret->end(), '\0');
            return; // a later Connect follows
        }
        const AdminConnection::Result result = remote.connection.Connect(host, port, trustedFingerprint, *secret);
        ToGui([generations = m_ConnectGeneration, generation, result, done] {
            // The check is repeated on the GUI thread, because a Disconnect or a new connect may
            // have come after the network task started.
            if (generation == generations->load())
                done(result);
        });
    });
}

void AdminSession::CheckCertificate(const std::string& host, unsigned port, const std::string& trustedFingerprint,
                                    const ConnectHandler& done)
{
    const int generation = ++*m_ConnectGeneration;
    m_Network.Post([remote = m_Remote] { remote->connection.Abort(); });
    Run([this, generation, host, port, trustedFingerprint, done](Remote& remote) {
        if (generation != m_ConnectGeneration->load())
            return;
        const AdminConnection::Result result = remote.connection.CheckCertificate(host, port, trustedFingerprint);
        ToGui([generations = m_ConnectGeneration, generation, result, done] {
            if (generation == generations->load())
                done(result);
        });
    });
}

void AdminSession::Disconnect()
{
    // Raising the generation drops the result of any connect still under way. The Close itself
    // waits its turn in Run.
    ++*m_ConnectGeneration;
    m_Network.Post([remote = m_Remote] { remote->connection.Abort(); });
    Run([](Remote& remote) { remote.connection.Close(); });
}

void AdminSession::Trigger(const std::function<void(const std::string& error)>& done)
{
    Run([this, done](Remote& remote) {
        std::string error;
        try {
            remote.connection.Trigger();
        } catch (const ktException& failure) {
            error = failure.GetText();
        }
        // The error is empty when the trigger went out.
        ToGui([done, error] { done(error); });
    });
}

void AdminSession::Exchange(const std::function<std::string(ExchangeRequests&, ExchangeProgress&)>& work,
                            const ProgressHandler& progress, const ExchangeHandler& done)
{
    // Each exchange starts uncancelled; a cancel made before this point is lost.
    m_Cancel->store(false);
    Run([this, work, progress, done](Remote& remote) {
        // Progress is posted to the GUI thread. The cancel flag is the shared atomic, so the GUI
        // can set it while the work runs.
        ForwardedProgress report(
            [this, progress](const std::string& text, int percent) {
                ToGui([progress, text, percent] { progress(text, percent); });
            },
            *m_Cancel);
        Outcome outcome;
        try {
            outcome.text = work(remote.connection, report);
        } catch (const ExchangeError& failure) {
            outcome.failure = failure.Kind();
            outcome.detail = failure.what();
        }
        ToGui([done, outcome] { done(outcome); });
    });
}

void AdminSession::Fetch(const ProgressHandler& progress, const ExchangeHandler& done)
{
    Exchange(
        [](ExchangeRequests& service, ExchangeProgress& report) { return FetchConfigurationText(service, report); },
        progress,
        [cancel = m_Cancel, done](const Outcome& outcome) {
            // The text may have arrived just before a cancel whose window has
            // already closed; the user ended the exchange, so it ends here.
            if (!outcome.failure && cancel->load()) {
                Outcome cancelled;
                cancelled.failure = ExchangeFailure::Cancelled;
                done(cancelled);
                return;
            }
            done(outcome);
        });
}

void AdminSession::Send(const std::string& text, const ProgressHandler& progress, const ExchangeHandler& done)
{
    Exchange(
        [text](ExchangeRequests& service, ExchangeProgress& report) {
            SendConfigurationText(service, report, text);
            // A send has no text to return.
            return std::string();
        },
        progress, done);
}

void AdminSession::CancelExchange()
{
    m_Cancel->store(true);
    // The flag stops the exchange between steps. InterruptWait ends a Request already waiting, and
    // is posted directly because Run would hold it until the exchange had ended.
    m_Network.Post([remote = m_Remote] { remote->connection.InterruptWait(); });
}

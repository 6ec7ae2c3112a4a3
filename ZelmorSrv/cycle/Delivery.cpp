// Delivery of the queue to the company's mail server by SMTP.
//
// A connection greets the server and hands the queued mail over in queue
// order, one SMTP transaction per message: the recipients are chosen
// (RecipientSelection.h), the envelope and the message file are sent, and
// each reply is classified (DeliveryReplyReactions.h) and reacted to: retry
// in a later cycle, delete, put aside into "badmail" or "toolarge", reroute,
// replace the sender, tell the postmaster (Notifications.cpp). A connection
// ends after the last message, after 50 counted messages, or on the first
// failure; another one follows while a reaction asks for it, at most 100 per
// cycle.
//
// What the server accepted is never sent again: the moment a message is
// finished (delivered, deleted or put aside) it is written to the queue's
// journal and leaves the queue, and its sent records go to the journal of the
// sent records (CMailCycle.h, StateJournal.h), each with one write, so neither
// a broken connection nor a killed process can offer it a second time (the
// loaders apply the journals). The journals are flushed to disk at most once
// a second, at the end of a connection, and at the end of delivery: a power
// loss may send the mail of the last second again, never lose it. The files
// of finished messages are deleted on a worker thread (BackgroundRemoval.h)
// and are all gone when delivery returns.
// A message is put aside only by a copy that was checked byte for byte; a
// failed copy keeps the message queued.
//
// A broken connection: a server may refuse a mail in the middle of its text
// and close (a line too long for it). The reply it left is read and reacted
// to as the reply to the end of that mail's text; without one the mail only
// waits for the next cycle. Either way that mail sits out the rest of the
// cycle, so a mail whose text keeps killing the connection is sent once per
// cycle. A connection that breaks after it settled a mail (finished it, or
// kept it for a later cycle) is followed by another one for the mails left,
// within the cycle's kMaxConnections; one that settled none ends the
// delivery of the cycle, as before.
//
// Replies and loops: a positive reply is an acceptance whatever its text; a
// temporary refusal (4xx) at any stage keeps the mail queued for the next
// cycle; a mail leaves the queue only when each recipient has accepted it or
// refused it permanently (the mail remembers who did, DeliveryState.h). A
// mail refused permanently for a reason no list names is tried again in the
// next cycles, behind the newer mail, and goes to "badmail" with a
// notification once it was refused in RefusedCyclesToBadmail cycles. A mail
// the service made or rerouted never causes a notification or a reroute of
// its own, a mail is rerouted once at most, and a cycle queues at most
// kMaxNotifications notifications: no reply can make the service feed itself.
// The queue keeps its messages on disk (cMessageQueue.h): a message is loaded
// for its transaction and written back only when it stays queued.
//
// Round trips: the connection greets with EHLO (HELO when the server refuses
// it). A server that offers command pipelining is sent each message's
// envelope in one write: MAIL FROM, every RCPT TO that the message's
// recipients will get, and DATA too when there is one recipient (a long
// envelope goes out in writes of SmtpClientSession::kMaxSentAhead commands).
// The replies are then taken one by one by the same dialogue as without
// pipelining (SmtpClientSession), so the reactions, log lines and records do
// not change. A recipient whose RCPT TO cannot be known before the replies
// (the same address again after a refusal for now, or the first reroute,
// which rewrites the mail before its duplicate check) ends the group, and the
// rest goes one command at a time. With several recipients DATA waits for
// their replies, so a transaction that a refusal resets never reaches the
// data. The next mail's envelope goes out in the same write as the final "."
// of a mail's text, before the reply to it, when it can be told without any
// effect and without that reply (NextEnvelope; the directory's answers it
// needed are taken over by the walk, so each recipient is still asked once
// per attempt and in the same order, and so is the message it loaded while
// the queue holds that message unchanged): a run of plain mails waits
// for the server once per mail, and the server reads the end of one mail and
// the next envelope at once, so it answers them in one write. The reply to
// the end is read, reacted to and journaled before any reply of the next
// mail; when the connection ends after the mail, it is closed with the next
// mail's transaction open and its text not begun, which the server drops. A
// server that does not offer
// pipelining gets one command at a time.
//
// 8-bit mail: a mail that holds a byte with its high bit set declares
// BODY=8BITMIME (RFC 6152) at MAIL FROM, in a pipelined envelope too, where
// the EHLO reply offers 8BITMIME. The message learned that while its text
// was fed (cMessage::m_bEightBitText, kept in its queue record); its file is
// not read for it.
//
// Hostile input: the server's replies (bounded by SmtpClientSession and the
// socket); the addresses come from received mail through ExtractAddresses.
// A server out of step, whose reply is already there when the data is to be
// sent, fails the connection (SmtpClientSession::CheckNothingBeforeData).

#include "ZelmorSrv/cycle/BackgroundRemoval.h"
#include "ZelmorSrv/cycle/CMailCycle.h"
#include "ZelmorSrv/cycle/DeliveryReplyReactions.h"
#include "ZelmorSrv/cycle/DeliveryState.h"
#include "ZelmorSrv/cycle/MailKeys.h"
#include "ZelmorSrv/cycle/MailboxConnection.h"
#include "ZelmorSrv/cycle/MessageSetAside.h"
#include "common/SmtpClientSession.h"

#include "common/ktAddressExtraction.h"
#include "common/ktException.h"
#include "common/ktFormat.h"
#include "common/ktSocket.h"
#include "common/ktText.h"
#include "common/ktUtil.h"
#include "message/cMessage.h"
#include "platform/eventloop/EventLoop.h"
#include "platform/files/Files.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <utility>

namespace {

// Messages counted per connection, connections per cycle.
constexpr int kSessionLimit = 50;
constexpr int kMaxConnections = 100;
// Notifications that the reactions of one cycle queue; past it they are
// only logged, so a server that refuses everything cannot flood the queue.
constexpr int kMaxNotifications = 20;
// Socket time-outs in seconds: the connection, the source-address probes.
constexpr int kConnectionTimeout = 180;
constexpr int kProbeTimeout = 30;
// The journals are flushed to disk at most this often (and at the end).
constexpr platform::Millis kJournalSyncMillis = 1000;
// Ends a connection without a failure line.
constexpr const char* kSessionLimitText = "Session Limit 50 messages reached";
// The sender tried once more when the server refuses a message's own sender.
constexpr const char* kProbeSender = "sender-probe@zelmor-probe.invalid";
// The server setting that drops every queued message.
constexpr const char* kVoidServer = "VOID";
// The folder in the working folder that gets a copy of each mail put aside
// when the customer rules ask for one.
constexpr const char* kExportFolder = "export";

// What one recipient of a transaction answered: accepted (2xx) or refused
// permanently (the code of the refusal).
struct RecipientOutcome {
    std::string address;
    int code = 0;
};

// One message's working lists.
struct MessageWork {
    std::vector<std::string> senders;
    std::vector<std::string> recipients;
    // The directory's answers for each recipient, asked once.
    std::vector<std::optional<RecipientSelection::Route>> routes;
    // Recipients whose outcome is final: in an earlier attempt, or accepted
    // or refused permanently in this one.
    std::vector<std::string> tried;
    // This attempt's answers, in order.
    std::vector<RecipientOutcome> outcomes;
    bool accepted = false;
    // A recipient refused the mail for now (4xx): it stays queued for it.
    bool deferred = false;
    // A recipient's refusal put the whole mail into "badmail" already.
    bool setAside = false;
    // The size of the message file as its body was sent; -1 before.
    std::int64_t sentFileSize = -1;
    // The code of the reply to the end of the data; 0 before.
    int endCode = 0;
    // The envelope declares an 8-bit body.
    bool eightBit = false;
    // Set by a reaction that ends the connection after the mail's records:
    // the text the connection ends with.
    std::string endsConnection;
};

std::string MailFromCommand(const std::string& sender, bool eightBit)
{
    return "MAIL FROM: <" + sender + ">" + (eightBit ? " BODY=8BITMIME" : "");
}

// A mail sent with a sender other than its own keeps its From text in a header.
void KeepOriginalSender(cMessage& message)
{
    message.ReplaceHeader("X-Original-From", message.GetHeaderValue("From"));
}

void AddRefusal(MessageWork& work, const std::string& address, int code)
{
    work.tried.push_back(address);
    work.outcomes.push_back({address, code});
}

// The statistics text of an outcome.
std::string OutcomeText(const RecipientOutcome& outcome, int endCode)
{
    if (!IsPositive(outcome.code))
        return "refused " + std::to_string(outcome.code);
    return IsPositive(endCode) ? "accepted" : "refused " + std::to_string(endCode);
}

// One delivery run of a cycle: its connections and the messages they hand over.
class QueueDelivery {
public:
    QueueDelivery(CMailCycle& cycle, const CMailCycle::TimeSource& now)
        : m_Cycle(cycle), m_Queue(cycle.m_Queue), m_Selection(cycle.Settings(), cycle.Log(), cycle.m_Directory),
          m_Now(now)
    {
    }

    void Run();

private:
    using Kind = CMailCycle::NotificationKind;

    void Log(const std::string& text) { m_Cycle.Log().WriteLogLine(text); }
    void DropQueueForVoidServer();
    void RunConnection();
    std::unique_ptr<ktSocket> Connect();
    // False when the socket could not be bound to `bindAddress`.
    bool ConnectBound(ktSocket& socket, const std::string& bindAddress, const std::string& address) const;
    void ProbeSourceAddress(const std::string& address);
    void WalkQueue(SmtpClientSession& session);
    // A message's senders and recipients as the selection gives them for its
    // envelope (EnvelopeSenders, RecipientSelection::Recipients).
    struct EnvelopeAddresses {
        std::vector<std::string> senders;
        std::vector<std::string> recipients;
        bool eightBit = false; // BODY=8BITMIME
    };
    // A message the walk hands over, and its addresses when they are known.
    struct WalkedMessage {
        std::unique_ptr<cMessage> message;
        std::optional<EnvelopeAddresses> addresses;
    };
    // The message at `index`: the copy NextEnvelope loaded, with the
    // addresses it found, when the queue still holds the message as it was
    // then; otherwise loaded now.
    WalkedMessage LoadForWalk(std::size_t index);
    // Moves the message at `index` to `end` - 1, behind the others of the walk.
    void MoveBehind(std::size_t index, std::size_t end);
    // Takes the message at `index` (`message`, loaded) off the queue when it
    // is finished; otherwise writes it back to the queue. True when it went.
    bool PurgeOrStore(std::size_t index, std::unique_ptr<cMessage> message);
    void PurgeMarked();
    void ReorderAfterFailure();
    // True when the queue holds a mail that this cycle may still hand over.
    bool AnyLeftToTry() const;
    // Journals that the message is finished; false when that failed.
    bool JournalFinished(const cMessage& message);
    void JournalSent(const cMessage_Sent& record);
    // Flushes the journals to disk when `now` or a second has passed since the last flush.
    void SyncJournals(bool now);
    void JournalFailed(const std::string& name, bool& reported);

    // Hands over a loaded message (replaced by a notification about it when
    // its file is missing), with its `addresses` when they are known.
    // `following` is the queue position of the next message of the walk.
    void DeliverMessage(SmtpClientSession& session, std::unique_ptr<cMessage>& queued,
                        std::optional<EnvelopeAddresses> addresses, std::optional<std::size_t> following);
    // The sender addresses an envelope can carry, or the voice-message sender.
    std::vector<std::string> EnvelopeSenders(const cMessage& message) const;
    bool ReactToMissingSender(cMessage& message, MessageWork& work);
    bool ReactToSenderReply(SmtpClientSession& session, cMessage& message, const MessageWork& work,
                            const std::string& sender, const SmtpReply& reply);
    // True when the envelope of `message` declares an 8-bit body.
    bool DeclaresEightBit(const cMessage& message) const;
    // The commands of the message's envelope that a server offering
    // pipelining gets in one write, in the order the dialogue sends them.
    std::vector<SmtpCommand> EnvelopeGroup(const cMessage& message, MessageWork& work, const std::string& mailFrom);
    bool SendRecipients(SmtpClientSession& session, cMessage& message, MessageWork& work);
    // Handles a message the server took for no recipient (`reply` says why),
    // by the `reaction` setting; `notification` goes out when it is moved to
    // badmail. Rerouting is a reaction only where `mayReroute` is set;
    // elsewhere it leaves the message queued.
    void ReactToRefusedRecipients(cMessage& message, const SmtpReply& reply, int reaction, Kind notification,
                                  bool mayReroute);
    void SendData(SmtpClientSession& session, cMessage& message, MessageWork& work,
                  std::optional<std::size_t> following);
    // The envelope of the message at `following`, to go out behind the text
    // of `previous` when the walk hands it over next and its envelope needs
    // no effect (log line, rewrite) and no reply to `previous`; otherwise
    // none. The directory's answers it took are kept for the walk.
    std::vector<SmtpCommand> NextEnvelope(const cMessage& previous, std::optional<std::size_t> following);
    // Gives `work` the directory's answers that NextEnvelope took for
    // `message`, when it took them for these recipients.
    void TakeAheadLookUps(const cMessage& message, MessageWork& work);
    void ReactToEndOfData(cMessage& message, MessageWork& work, const SmtpReply& reply);
    // The server closed the connection while the text of `message` went out
    // or before it answered its end: the reply it left before it closed, if
    // any, is the reply to the end.
    void ReactToLostText(SmtpClientSession& session, cMessage& message, MessageWork& work);
    void ReactToRefusedContent(cMessage& message, const std::string& line, Kind notification);
    // A permanent refusal that no list names, at DATA or at the end of the
    // data: counted over the cycles, then "badmail".
    void ReactToUnlistedRefusal(cMessage& message, const std::string& line);
    // Keeps a refused mail queued and out of the rest of this cycle.
    void Defer(cMessage& message);
    // Records the outcome of each recipient: the sent records and statistics
    // rows of a mail the server took; the recipients whose outcome is final
    // when the mail stays queued for others.
    void Record(cMessage& message, MessageWork& work);
    // The statistics rows of a mail the server did not take: each recipient
    // refused at RCPT TO, and each that accepted it when the text was refused
    // for good; the recipients refused at RCPT TO are final when the mail
    // stays queued for others.
    void RecordOutcomes(cMessage& message, const MessageWork& work);
    void CountHandOver();

    // Marks a finished message: it leaves the queue.
    static void Finish(cMessage& message, bool delivered);
    bool SetAside(cMessage& message, const std::string& folder);
    bool MoveToBadmail(cMessage& message, const std::string& state);
    void ExportCopy(cMessage& message);
    void Reroute(cMessage& message);
    void Notify(Kind kind, const cMessage& message, const std::string& reply, bool wanted);

    CMailCycle& m_Cycle;
    cMessageQueue& m_Queue;
    RecipientSelection m_Selection;
    const CMailCycle::TimeSource& m_Now;
    // Another connection is wanted.
    bool m_bRestart = true;
    // The server of the connection offers command pipelining, and 8BITMIME.
    bool m_bPipelining = false;
    bool m_bEightBitMime = false;
    // Mails the connection settled: finished, or kept for a later cycle.
    int m_nSettled = 0;
    // The directory's answers for the recipients of the mail whose envelope
    // went ahead, until the walk takes them over.
    struct AheadLookUps {
        std::string file;
        std::vector<std::string> recipients;
        std::vector<std::optional<RecipientSelection::Route>> routes;
    };
    std::optional<AheadLookUps> m_AheadLookUps;
    // The message whose envelope NextEnvelope chose, as loaded then, the
    // version its queue entry had (cMessageQueue::VersionOf), and its
    // addresses once NextEnvelope asked for them.
    struct LoadedAhead {
        std::uint64_t version = 0;
        std::unique_ptr<cMessage> message;
        std::optional<EnvelopeAddresses> addresses;
    };
    std::optional<LoadedAhead> m_LoadedAhead;
    int m_nConnections = 0;
    // Messages handed over since the count last reached kSessionLimit.
    int m_nHandedOver = 0;
    StateJournal m_QueueJournal = m_Cycle.QueueFileStep().Journal();
    StateJournal m_SentJournal = m_Cycle.SentIdsJournal();
    // The file of the message journaled last (Record journals it early).
    std::string m_LastFinished;
    // The notifications queued in this cycle.
    int m_nNotifications = 0;
    // The mails refused in this cycle, for now or permanently (not tried
    // again in it), beginning with those a check held, and those that a walk
    // moved behind the newer mail.
    std::set<std::string> m_Deferred = m_Cycle.m_HeldMail.Names();
    std::set<std::string> m_MovedBehind;
    bool m_bQueueJournalFailed = false;
    bool m_bSentJournalFailed = false;
    platform::Millis m_LastSync = 0;
    BackgroundRemoval m_Removal;
};

void QueueDelivery::Run()
{
    if (m_Cycle.Settings().Server == kVoidServer) {
        DropQueueForVoidServer();
        return;
    }
    m_LastSync = platform::EventLoop::ForThisThread().GetClock().Now();
    while (m_bRestart && !m_Queue.empty() && m_nConnections < kMaxConnections && !CMailCycle::StopRequested()) {
        ++m_nConnections;
        m_bRestart = false;
        RunConnection();
        SyncJournals(false);
    }
    SyncJournals(true);
    m_Removal.Wait();
    m_Cycle.Stats().Close();
}

void QueueDelivery::SyncJournals(bool now)
{
    platform::Clock& clock = platform::EventLoop::ForThisThread().GetClock();
    if (!now && clock.Now() < m_LastSync + kJournalSyncMillis)
        return;
    if (!m_QueueJournal.Sync())
        JournalFailed("Messages.tmp.journal", m_bQueueJournalFailed);
    if (!m_SentJournal.Sync())
        JournalFailed("msgids.tmp.journal", m_bSentJournalFailed);
    m_LastSync = clock.Now();
}

void QueueDelivery::JournalFailed(const std::string& name, bool& reported)
{
    if (!reported)
        Log(FormatResourceString(TextId::FileError, name.c_str()));
    reported = true;
}

void QueueDelivery::DropQueueForVoidServer()
{
    if (m_Queue.empty())
        return;
    Log("Exchange is VOID - dropping all downloaded messages");
    try {
        while (!m_Queue.empty()) {
            m_Queue.Load(0)->DeleteFile();
            m_Queue.erase(0);
        }
    } catch (...) { // NOLINT(bugprone-empty-catch): the queue is dropped as far as it goes
    }
}

void QueueDelivery::RunConnection()
{
    std::unique_ptr<ktSocket> socket;
    m_nSettled = 0;
    try {
        socket = Connect();
        SmtpClientSession session(*socket);
        const SmtpReply greeting = session.ReadReply(SmtpStage::Greeting);
        if (greeting.code != 220)
            throw ktException(QuotedReply(TextId::MailServerNoAnswer, greeting.line));
        const SmtpReply ehlo = session.Command(SmtpStage::Ehlo, "EHLO " + HeloName(m_Cycle.Settings()));
        m_bPipelining = IsPositive(ehlo.code) && OffersExtension(ehlo, "PIPELINING");
        m_bEightBitMime = IsPositive(ehlo.code) && OffersExtension(ehlo, "8BITMIME");
        if (!IsPositive(ehlo.code)) {
            // A server shutting down closes the connection after its 421:
            // that reply stands for the one HELO would get.
            const SmtpReply helo =
                ehlo.code == 421 ? ehlo : session.Command(SmtpStage::Helo, "HELO " + HeloName(m_Cycle.Settings()));
            if (helo.code != 250)
                throw ktException(QuotedReply(TextId::HeloRefused, helo.line));
        }
        WalkQueue(session);
        Log(FormatResourceString(TextId::TransferFinished));
        try {
            session.Send(SmtpStage::Quit, "QUIT");
        } catch (const ktException&) { // NOLINT(bugprone-empty-catch): every mail has its outcome
            // A server that closed after its last reply has nothing left to hear.
        }
        socket->Close();
        PurgeMarked();
    } catch (const ktException& e) {
        if (e.GetText() != kSessionLimitText) {
            const std::string line = FormatResourceString(TextId::TransferFailed) + e.GetText();
            Log(line);
            m_Cycle.LogWarningEvent(line);
            // A connection that got somewhere is worth another for the rest;
            // each such one settles a mail more, so their number stays bounded.
            if (m_nSettled > 0 && AnyLeftToTry()) {
                Log(FormatResourceString(TextId::OtherMailsFollow));
                m_bRestart = true;
            }
        }
        if (socket)
            socket->Close();
        ReorderAfterFailure();
    } catch (const std::exception&) {
        Log(FormatResourceString(TextId::TransferFailed) + "Unknown Error");
    }
}

std::unique_ptr<ktSocket> QueueDelivery::Connect()
{
    auto socket = std::make_unique<ktSocket>();
    socket->m_pSink = &m_Cycle.Log();
    socket->m_nTimeout = kConnectionTimeout;
    if (m_Cycle.Settings().Server.empty())
        throw ktException::FromTable(TextId::NoMailServer);

    std::string address = m_Cycle.Settings().Server;
    try {
        address = m_Cycle.ResolveHost(m_Cycle.Settings().Server);
    } catch (...) {
        Log(FormatResourceString(TextId::TransferFailed) + "Unknown Error during SMTP IP lookup");
    }
    Log(FormatResourceString(TextId::TransferTriggered, m_Cycle.Settings().Server.c_str(), address.c_str()));

    const bool automatic = ReadSourceChoice(m_Cycle.Settings().Internal_source_IP) == SourceChoice::Automatic;
    std::string bindAddress =
        SourceBindAddress(m_Cycle.Settings().Internal_source_IP, m_Cycle.Settings().AutoInternalAddress);
    bool bound = ConnectBound(*socket, bindAddress, address);
    if (!socket->IsConnected() && automatic) {
        ProbeSourceAddress(address);
        socket->Close();
        socket = std::make_unique<ktSocket>();
        socket->m_pSink = &m_Cycle.Log();
        socket->m_nTimeout = kConnectionTimeout;
        bindAddress = m_Cycle.Settings().AutoInternalAddress;
        bound = ConnectBound(*socket, bindAddress, address);
    }
    // A local address that cannot be bound is named, not taken for a server
    // that cannot be reached.
    if (!bound && !bindAddress.empty())
        throw ktException::FromTable(TextId::SourceAddressUnusable, "Internal_source_IP", bindAddress.c_str(),
                                     platform::ErrnoText(socket->LastError()).c_str(),
                                     m_Cycle.Settings().Server.c_str());
    if (!socket->IsConnected())
        throw ktException::FromTable(TextId::MailServerUnreachable);
    return socket;
}

bool QueueDelivery::ConnectBound(ktSocket& socket, const std::string& bindAddress, const std::string& address) const
{
    if (!socket.CreateBound(0, SOCK_STREAM, platform::kNotifyAll, bindAddress))
        return false;
    socket.Connect(address, static_cast<unsigned>(m_Cycle.Settings().Port));
    return true;
}

void QueueDelivery::ProbeSourceAddress(const std::string& address)
{
    if (std::string found =
            FindWorkingSourceAddress(m_Cycle.Settings(), m_Cycle.Log(), m_Cycle.Settings().AutoInternalAddress, address,
                                     static_cast<unsigned>(m_Cycle.Settings().Port), kProbeTimeout);
        !found.empty())
        m_Cycle.Settings().AutoInternalAddress = std::move(found);
}

void QueueDelivery::WalkQueue(SmtpClientSession& session)
{
    // The messages queued when the walk starts; notifications queued meanwhile
    // wait for the next connection.
    std::size_t end = m_Queue.size();
    // Answers taken for a connection that ended belong to an attempt of their own.
    m_AheadLookUps.reset();
    m_LoadedAhead.reset();
    for (std::size_t index = 0; index < end;) {
        const cMessageQueue::Marks& marks = m_Queue.MarksOf(index);
        // Outgoing mail of the relay and mail that a check marked for deletion
        // are not handed over.
        if (marks.m_nType != 0 || marks.m_bDeliveryDone || marks.m_bDelete) {
            ++index;
            continue;
        }
        auto [message, addresses] = LoadForWalk(index);
        const std::string name = message->GetFileName();
        if (m_Deferred.contains(name)) {
            ++index;
            continue;
        }
        // A mail that was refused in an earlier cycle waits behind the newer mail.
        if (!m_MovedBehind.contains(name) && DeliveryState::Of(*message).refusedCycles > 0) {
            m_MovedBehind.insert(name);
            MoveBehind(index, end);
            continue;
        }
        try {
            DeliverMessage(session, message, std::move(addresses),
                           index + 1 < end ? std::optional(index + 1) : std::nullopt);
        } catch (...) {
            PurgeOrStore(index, std::move(message));
            throw;
        }
        if (PurgeOrStore(index, std::move(message)))
            --end;
        else
            ++index;
    }
}

QueueDelivery::WalkedMessage QueueDelivery::LoadForWalk(std::size_t index)
{
    std::optional<LoadedAhead> ahead = std::exchange(m_LoadedAhead, std::nullopt);
    // A version is never given twice: the same version, the same bytes, and
    // so the same addresses.
    if (ahead && ahead->version == m_Queue.VersionOf(index))
        return {std::move(ahead->message), std::move(ahead->addresses)};
    return {m_Queue.Load(index), std::nullopt};
}

void QueueDelivery::MoveBehind(std::size_t index, std::size_t end)
{
    std::vector<std::size_t> order(m_Queue.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::rotate(order.begin() + static_cast<std::ptrdiff_t>(index),
                order.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                order.begin() + static_cast<std::ptrdiff_t>(end));
    m_Queue.Reorder(order);
}

bool QueueDelivery::PurgeOrStore(std::size_t index, std::unique_ptr<cMessage> message)
{
    if (!message->m_bDeliveryDone && !message->m_bDelete) {
        m_Queue.Store(index, *message);
        return false;
    }
    ++m_nSettled;
    if (!JournalFinished(*message)) {
        // Without its journal record the mail's file must go now: a queued
        // record whose file is gone is dropped by the loader.
        message->DeleteFile();
        m_Queue.erase(index);
        return true;
    }
    // The record goes first (its last buffered lines are written then), the file after it.
    std::string name = message->GetFileName();
    message.reset();
    m_Queue.erase(index);
    m_Removal.Remove(std::move(name));
    return true;
}

bool QueueDelivery::JournalFinished(const cMessage& message)
{
    const std::string name = message.GetFileName();
    if (name == m_LastFinished)
        return true;
    if (!m_QueueJournal.Append(QueueFile::FinishedJournalRecord(name))) {
        JournalFailed("Messages.tmp.journal", m_bQueueJournalFailed);
        return false;
    }
    m_LastFinished = name;
    return true;
}

void QueueDelivery::JournalSent(const cMessage_Sent& record)
{
    bool written = false;
    try {
        written = m_SentJournal.Append(CMailCycle::SentJournalRecord(record));
    } catch (const ktException&) {
        written = false; // a time that does not fit the file
    }
    // The record is still saved with the others at the end of the cycle.
    if (!written)
        JournalFailed("msgids.tmp.journal", m_bSentJournalFailed);
}

void QueueDelivery::PurgeMarked()
{
    for (std::size_t index = 0; index < m_Queue.size();) {
        const cMessageQueue::Marks& marks = m_Queue.MarksOf(index);
        if ((marks.m_bDeliveryDone || marks.m_bDelete) && PurgeOrStore(index, m_Queue.Load(index)))
            continue;
        ++index;
    }
}

bool QueueDelivery::AnyLeftToTry() const
{
    // The mails kept for a later cycle are queued and unmarked too.
    std::size_t open = 0;
    for (std::size_t index = 0; index < m_Queue.size(); ++index) {
        const cMessageQueue::Marks& marks = m_Queue.MarksOf(index);
        if (marks.m_nType == 0 && !marks.m_bDeliveryDone && !marks.m_bDelete)
            ++open;
    }
    return open > m_Deferred.size();
}

void QueueDelivery::ReorderAfterFailure()
{
    // A message that was being handed over moves behind the next one that
    // was, the last such behind all others: it does not block the queue.
    std::vector<std::size_t> order;
    order.reserve(m_Queue.size());
    std::optional<std::size_t> held;
    for (std::size_t index = 0; index < m_Queue.size(); ++index) {
        if (!m_Queue.MarksOf(index).m_bInTransfer) {
            order.push_back(index);
            continue;
        }
        if (held)
            order.push_back(*held);
        held = index;
    }
    if (held)
        order.push_back(*held);
    m_Queue.Reorder(order);
}

// ---- One message ---------------------------------------------------------------------

void QueueDelivery::DeliverMessage(SmtpClientSession& session, std::unique_ptr<cMessage>& queued,
                                   std::optional<EnvelopeAddresses> addresses, std::optional<std::size_t> following)
{
    if (queued->IsFileMissing()) {
        // The lost message's place goes to a notification about it.
        std::unique_ptr<cMessage> notification = m_Cycle.BuildNotification(Kind::MissingFile, queued.get(), {});
        Log(FormatResourceString(TextId::TransferFailed) +
            FormatResourceString(TextId::MessageFileNotOpened, queued->GetFileName().c_str()));
        queued = std::move(notification);
        addresses.reset();
    }
    cMessage& message = *queued;
    message.m_bInTransfer = true;

    MessageWork work;
    work.tried = DeliveryState::Of(message).done;
    if (addresses) {
        work.recipients = std::move(addresses->recipients);
        work.senders = std::move(addresses->senders);
        work.eightBit = addresses->eightBit;
    } else {
        work.recipients = m_Selection.Recipients(message);
        work.senders = EnvelopeSenders(message);
        work.eightBit = DeclaresEightBit(message);
    }
    if (!work.senders.empty())
        Log(FormatResourceString(TextId::MailFrom, work.senders.front().c_str()));
    else if (!ReactToMissingSender(message, work))
        return;

    m_Selection.AddPostmasterFallback(work.recipients);
    if (work.recipients.empty()) {
        // Nobody to deliver to: the mail is kept until a postmaster is set.
        Log(FormatResourceString(TextId::NoPostmaster, message.GetFileName().c_str()));
        message.m_bInTransfer = false;
        return;
    }
    m_Selection.DropDelivered(work.recipients, message, m_Cycle.m_SentIds);
    m_Selection.DropFinal(work.recipients, work.tried);
    if (work.recipients.empty()) {
        message.m_bDelete = true;
        CountHandOver();
        return;
    }

    const std::string sender = work.senders.empty() ? std::string() : work.senders.front();
    const std::string mailFrom = MailFromCommand(sender, work.eightBit);
    m_Selection.TranslateDomains(work.recipients);
    work.routes.resize(work.recipients.size());
    TakeAheadLookUps(message, work);
    if (m_bPipelining)
        session.SendAhead(EnvelopeGroup(message, work, mailFrom));
    if (!ReactToSenderReply(session, message, work, sender, session.Command(SmtpStage::MailFrom, mailFrom)))
        return;
    if (SendRecipients(session, message, work))
        SendData(session, message, work, following);
    if (work.endCode != 0 && message.m_bDeliveryDone)
        Record(message, work);
    else
        RecordOutcomes(message, work);
    if (!work.endsConnection.empty())
        throw ktException(work.endsConnection);
    CountHandOver();
}

bool QueueDelivery::DeclaresEightBit(const cMessage& message) const
{
    return m_bEightBitMime && message.m_bEightBitText;
}

std::vector<std::string> QueueDelivery::EnvelopeSenders(const cMessage& message) const
{
    std::vector<std::string> senders;
    ExtractAddresses(message.m_Sender, senders);
    // What a header shows but an envelope cannot carry counts as no sender.
    std::erase_if(senders, [](const std::string& sender) { return !IsEnvelopeAddress(sender); });
    if (senders.empty() && message.m_Subject.find("VOICE-Message") != std::string::npos)
        senders.push_back(m_Selection.VoiceMessageSender(message));
    return senders;
}

bool QueueDelivery::ReactToMissingSender(cMessage& message, MessageWork& work)
{
    Log(FormatResourceString(TextId::NoSender));
    switch (m_Cycle.Settings().React_on_Exchange_Err3) {
    case kReactDelete:
        Log(FormatResourceString(TextId::IsDeleted));
        Finish(message, true);
        m_bRestart = true;
        return false;
    case kReactBadmail:
        Log(FormatResourceString(TextId::IsMovedToBadmail));
        if (MoveToBadmail(message, "1, no sender")) {
            Finish(message, true);
            Notify(Kind::NoSender, message, {}, m_Cycle.Settings().inform_postmaster_nosender);
            m_bRestart = true;
        }
        return false;
    case kReactReplaceSender:
    default: // the settings pages offer no other value: the sender is replaced
        Log(FormatResourceString(TextId::SenderReplaced));
        ExtractAddresses(m_Cycle.Settings().unknown_user_string, work.senders);
        KeepOriginalSender(message);
        return true;
    }
}

bool QueueDelivery::ReactToSenderReply(SmtpClientSession& session, cMessage& message, const MessageWork& work,
                                       const std::string& sender, const SmtpReply& reply)
{
    switch (ClassifyReply(SmtpStage::MailFrom, reply.line)) {
    case ReplyClass::Accepted:
        return true;
    case ReplyClass::TryLater:
        Log(QuotedReply(TextId::SenderRefused, reply.line));
        Log(FormatResourceString(TextId::WillRetry));
        Defer(message);
        return false;
    case ReplyClass::SenderFiltered:
        Log(QuotedReply(TextId::SenderRefused, reply.line));
        if (SetAside(message, "badmail"))
            Finish(message, true);
        return false;
    case ReplyClass::SenderRefused: {
        Log(QuotedReply(TextId::SenderRefused, reply.line));
        const SmtpReply probe = session.Command(SmtpStage::MailFrom, MailFromCommand(kProbeSender, work.eightBit));
        if (IsPositive(probe.code)) {
            // Bounces cannot reach the probe: the mail keeps its sender in its header.
            KeepOriginalSender(message);
            Log(FormatResourceString(TextId::SenderProbed, sender.c_str(), kProbeSender));
            return true;
        }
        if (IsTemporary(probe.code)) {
            Log(QuotedReply(TextId::SenderRefused, probe.line));
            Log(FormatResourceString(TextId::WillRetry));
            Defer(message);
            return false;
        }
        Log(FormatResourceString(TextId::IsMovedToBadmail));
        if (MoveToBadmail(message, "1," + probe.line)) {
            Finish(message, true);
            Notify(Kind::NoSender, message, {}, m_Cycle.Settings().inform_postmaster_nosender);
            m_bRestart = true;
        }
        return false;
    }
    default: // no reply code at all
        throw ktException(QuotedReply(TextId::SenderRefused, reply.line));
    }
}

std::vector<SmtpCommand> QueueDelivery::EnvelopeGroup(const cMessage& message, MessageWork& work,
                                                      const std::string& mailFrom)
{
    std::vector<SmtpCommand> group{{SmtpStage::MailFrom, mailFrom}};
    // Taken as if every recipient sent got its final outcome. A recipient
    // whose answer differs from the one it gets when none did depends on the
    // replies to come: the group ends before it.
    std::vector<std::string> tried = work.tried;
    int sent = 0;
    for (std::size_t i = 0; i < work.recipients.size(); ++i) {
        const std::string& recipient = work.recipients[i];
        const RecipientSelection::Checked first =
            m_Selection.Foresee(recipient, work.routes[i], message, work.tried, m_Cycle.m_SentIds);
        const RecipientSelection::Checked last =
            m_Selection.Foresee(recipient, work.routes[i], message, tried, m_Cycle.m_SentIds);
        if (first.outcome == RecipientSelection::Outcome::Unforeseeable || first.outcome != last.outcome)
            return group;
        if (first.outcome != RecipientSelection::Outcome::Send)
            continue;
        group.push_back({SmtpStage::RcptTo, "RCPT TO: <" + first.address + ">"});
        tried.push_back(first.address);
        ++sent;
    }
    // DATA is the group's last command, and only behind a single recipient:
    // a refusal among several may reset the transaction before the data.
    if (sent == 1)
        group.push_back({SmtpStage::Data, "DATA"});
    return group;
}

bool QueueDelivery::SendRecipients(SmtpClientSession& session, cMessage& message, MessageWork& work)
{
    bool sentAny = false;
    bool duplicate = false;
    for (std::size_t i = 0; i < work.recipients.size(); ++i) {
        const std::string& recipient = work.recipients[i];
        const RecipientSelection::Checked checked =
            m_Selection.Check(recipient, work.routes[i], message, work.tried, m_Cycle.m_SentIds);
        if (checked.outcome != RecipientSelection::Outcome::Send) {
            duplicate = duplicate || checked.outcome == RecipientSelection::Outcome::Duplicate;
            continue;
        }
        sentAny = true;
        const std::string& address = checked.address;
        const SmtpReply reply = session.Command(SmtpStage::RcptTo, "RCPT TO: <" + address + ">");
        switch (ClassifyReply(SmtpStage::RcptTo, reply.line)) {
        case ReplyClass::UnknownRecipient:
            Log(FormatResourceString(TextId::UnknownRecipient, address.c_str(), StripControlChars(reply.line).c_str()));
            AddRefusal(work, address, reply.code);
            break;
        case ReplyClass::InvalidAddress:
            // The copy and the notice go now; the mail itself stays for the
            // other recipients until each has its outcome.
            Log(FormatResourceString(TextId::UnknownRecipient, address.c_str(), StripControlChars(reply.line).c_str()));
            Log(FormatResourceString(TextId::IsMovedToBadmail));
            if (!work.setAside && MoveToBadmail(message, "1," + reply.line)) {
                work.setAside = true;
                Notify(Kind::RecipientAtRcpt, message, reply.line, m_Cycle.Settings().inform_postmaster_badmail);
                m_bRestart = true;
            }
            AddRefusal(work, address, reply.code);
            break;
        case ReplyClass::SenderRefusedAtRecipient: {
            // The RSET ends the transaction: no further recipient and no data
            // for this message.
            Log(FormatResourceString(TextId::SenderDenied));
            ReactToRefusedRecipients(message, session.Command(SmtpStage::Rset, "RSET"),
                                     m_Cycle.Settings().React_on_Exchange_Err2, Kind::RecipientAtRcpt,
                                     /*mayReroute=*/false);
            return false;
        }
        case ReplyClass::Accepted:
            work.accepted = true;
            work.tried.push_back(address);
            work.outcomes.push_back({address, reply.code});
            break;
        case ReplyClass::TryLater:
            Log(QuotedReply(TextId::RecipientRefused, reply.line));
            work.deferred = true;
            break;
        default:
            // A permanent refusal that no list names is final for this
            // recipient; anything else ends the connection.
            if (!IsPermanent(reply.code))
                throw ktException(QuotedReply(TextId::RecipientRefused, reply.line));
            Log(QuotedReply(TextId::RecipientRefused, reply.line));
            AddRefusal(work, address, reply.code);
            break;
        }
    }
    if (work.accepted)
        return true;
    if (!sentAny && duplicate) {
        // Every recipient left had this copy already.
        session.Command(SmtpStage::Rset, "RSET");
        message.m_bDelete = true;
        return false;
    }
    if (work.deferred) {
        session.Command(SmtpStage::Rset, "RSET");
        Log(FormatResourceString(TextId::WillRetry));
        Defer(message);
        return false;
    }
    if (work.setAside) {
        // Every recipient refused it, and it is in "badmail" already.
        session.Command(SmtpStage::Rset, "RSET");
        Finish(message, true);
        return false;
    }
    Log(FormatResourceString(TextId::NoRecipientAccepted));
    ReactToRefusedRecipients(message, session.Command(SmtpStage::Rset, "RSET"),
                             m_Cycle.Settings().React_on_Exchange_Err1, Kind::Recipient, /*mayReroute=*/true);
    return false;
}

void QueueDelivery::ReactToRefusedRecipients(cMessage& message, const SmtpReply& reply, int reaction, Kind notification,
                                             bool mayReroute)
{
    switch (reaction) {
    case kReactRetry:
        Log(FormatResourceString(TextId::WillRetry));
        break;
    case kReactDelete:
        Log(FormatResourceString(TextId::IsDeleted));
        Finish(message, true);
        m_bRestart = true;
        break;
    case kReactBadmail:
        Log(FormatResourceString(TextId::IsMovedToBadmail));
        if (MoveToBadmail(message, "1," + reply.line)) {
            Finish(message, true);
            Notify(notification, message, reply.line, m_Cycle.Settings().inform_postmaster_badmail);
            m_bRestart = true;
        }
        break;
    case kReactReroute:
        if (!mayReroute)
            break;
        if (!DeliveryState::Of(message).MadeByService()) {
            Reroute(message);
            break;
        }
        // Rerouted once already, or the service's own mail: it goes aside, untold.
        Log(FormatResourceString(TextId::MadeByService, message.GetFileName().c_str()));
        Log(FormatResourceString(TextId::IsMovedToBadmail));
        if (MoveToBadmail(message, "1," + reply.line)) {
            Finish(message, true);
            m_bRestart = true;
        }
        break;
    default: // no reaction: the message stays queued
        break;
    }
}

void QueueDelivery::SendData(SmtpClientSession& session, cMessage& message, MessageWork& work,
                             std::optional<std::size_t> following)
{
    ktSocket& socket = session.Socket();
    session.DropUnasked();
    const SmtpReply data = session.Command(SmtpStage::Data, "DATA");
    if (data.code != 354) {
        if (!IsTemporary(data.code) && !IsPermanent(data.code))
            throw ktException(QuotedReply(TextId::DataRefused, data.line));
        Log(QuotedReply(TextId::DataRefused, data.line));
        session.Command(SmtpStage::Rset, "RSET");
        if (IsTemporary(data.code)) {
            Log(FormatResourceString(TextId::WillRetry));
            Defer(message);
        } else {
            ReactToUnlistedRefusal(message, data.line);
        }
        return;
    }
    session.CheckNothingBeforeData();
    // The next envelope leaves in the same write as the final ".": the
    // server reads both at once and answers both in one write.
    const std::string ahead = session.AheadText(NextEnvelope(message, following));
    SmtpReply reply;
    try {
        work.sentFileSize = message.SendBody(socket, ahead);
        reply = session.ReadEndOfData(m_Cycle.Settings().Timeout);
    } catch (const ktConnectionEnded&) {
        throw; // a limit of our own ended it
    } catch (const ktException&) {
        // A failure on this side (the file), a silent server, a reply too long: as before.
        if (!socket.m_bClosed && socket.IsConnected())
            throw;
        ReactToLostText(session, message, work);
        return;
    }
    work.endCode = reply.code;
    ReactToEndOfData(message, work, reply);
}

void QueueDelivery::ReactToLostText(SmtpClientSession& session, cMessage& message, MessageWork& work)
{
    Log(FormatResourceString(TextId::TextCutOff, message.GetFileName().c_str()));
    // What the server said before it closed is queued on the socket: read at
    // once, or the closed connection is found at once.
    SmtpReply reply;
    try {
        reply = session.ReadReply(SmtpStage::EndOfData);
    } catch (const ktException&) {
        reply = {};
    }
    if (IsTemporary(reply.code) || IsPermanent(reply.code)) {
        work.endCode = reply.code;
        ReactToEndOfData(message, work, reply);
    } else {
        Log(FormatResourceString(TextId::WillRetry));
    }
    // Sent once per cycle: its text may be what kills the connection.
    if (!message.m_bDeliveryDone && !message.m_bDelete) {
        const bool inTransfer = message.m_bInTransfer;
        Defer(message);
        // Still the mail handed over when the connection failed: it goes behind the others.
        message.m_bInTransfer = inTransfer;
    }
    if (work.endsConnection.empty())
        work.endsConnection = FormatResourceString(TextId::ConnectionClosed);
}

std::vector<SmtpCommand> QueueDelivery::NextEnvelope(const cMessage& previous, std::optional<std::size_t> following)
{
    // The limit ends the connection after `previous`; a mail the walk skips
    // or moves is not next.
    if (!m_bPipelining || !following || m_nHandedOver + 1 >= kSessionLimit)
        return {};
    const cMessageQueue::Marks& marks = m_Queue.MarksOf(*following);
    if (marks.m_nType != 0 || marks.m_bDeliveryDone || marks.m_bDelete)
        return {};
    try {
        // Kept for the walk as loaded: nothing below changes it (the
        // selection rewrites only under the customer rules or a fixed target,
        // which end the choice first).
        LoadedAhead& ahead =
            m_LoadedAhead.emplace(LoadedAhead{m_Queue.VersionOf(*following), m_Queue.Load(*following), {}});
        cMessage* const next = ahead.message.get();
        const DeliveryState state = DeliveryState::Of(*next);
        // Its recipients come from its header (no rewrite), and its copies
        // are told apart from those of `previous`, whose records come with
        // the reply to its end.
        if (m_Deferred.contains(next->GetFileName()) || state.refusedCycles > 0 || next->IsFileMissing() ||
            !next->m_bDistribute || m_Cycle.Settings().enable ||
            MailKeys::SentKey(*next) == MailKeys::SentKey(previous))
            return {};
        MessageWork work;
        work.tried = state.done;
        work.senders = EnvelopeSenders(*next);
        work.recipients = m_Selection.Recipients(*next);
        ahead.addresses = EnvelopeAddresses{work.senders, work.recipients, DeclaresEightBit(*next)};
        // The missing-sender reactions, the postmaster fallback and the
        // duplicate check log or rewrite: those mails go one step at a time.
        if (work.senders.empty() || work.recipients.empty() ||
            m_Selection.AnyDelivered(work.recipients, *next, m_Cycle.m_SentIds))
            return {};
        m_Selection.DropFinal(work.recipients, work.tried);
        if (work.recipients.empty())
            return {};
        m_Selection.TranslateDomains(work.recipients);
        work.routes.resize(work.recipients.size());
        std::vector<SmtpCommand> group =
            EnvelopeGroup(*next, work, MailFromCommand(work.senders.front(), ahead.addresses->eightBit));
        m_AheadLookUps = AheadLookUps{next->GetFileName(), std::move(work.recipients), std::move(work.routes)};
        return group;
    } catch (const std::exception&) {
        return {}; // the walk meets the failure in its turn, after the reply to `previous`
    }
}

void QueueDelivery::TakeAheadLookUps(const cMessage& message, MessageWork& work)
{
    if (m_AheadLookUps && m_AheadLookUps->file == message.GetFileName() &&
        m_AheadLookUps->recipients == work.recipients)
        work.routes = std::move(m_AheadLookUps->routes);
    m_AheadLookUps.reset();
}

void QueueDelivery::ReactToEndOfData(cMessage& message, MessageWork& work, const SmtpReply& reply)
{
    const std::string& line = reply.line;
    switch (ClassifyReply(SmtpStage::EndOfData, line)) {
    case ReplyClass::TooLarge:
        if (m_Cycle.Settings().enable)
            message.SetHeader("X-VT-TransferState", "2," + StripControlChars(line));
        if (m_Cycle.Settings().enable && m_Cycle.Settings().enable_Export)
            ExportCopy(message);
        if (SetAside(message, "toolarge")) {
            const std::string stored = m_Cycle.Settings().ProgramFolder() + "toolarge/" + SetAsideName(message);
            Log(FormatResourceString(TextId::TooLarge, stored.c_str()));
            Notify(Kind::Size, message, line, m_Cycle.Settings().inform_postmaster_badmail);
            Finish(message, false);
        }
        break;
    case ReplyClass::MailLoop:
        Log(QuotedReply(TextId::EndOfDataRefused, line));
        Log(FormatResourceString(TextId::IsMovedToBadmail));
        if (MoveToBadmail(message, "1," + line)) {
            Notify(Kind::MailLoop, message, line, true);
            Finish(message, false);
            m_bRestart = true;
        }
        // The connection ends after the mail's rows, quietly, and the message is not counted.
        work.endsConnection = kSessionLimitText;
        break;
    case ReplyClass::SpamOrPolicy:
        Log(QuotedReply(TextId::EndOfDataRefused, line));
        ReactToRefusedContent(message, line, Kind::SpamContent);
        break;
    case ReplyClass::TryLater:
        Log(QuotedReply(TextId::EndOfDataRefused, line));
        Log(FormatResourceString(TextId::WillRetry));
        Defer(message);
        break;
    case ReplyClass::JudgedSpam:
        Log(QuotedReply(TextId::EndOfDataRefused, line));
        ReactToRefusedContent(message, line, Kind::JudgedSpam);
        break;
    case ReplyClass::SenderFiltered:
        Log(FormatResourceString(TextId::SenderDenied));
        Finish(message, true);
        message.m_bDelete = true;
        m_bRestart = true;
        break;
    case ReplyClass::UnknownRecipient:
        ReactToRefusedRecipients(message, reply, m_Cycle.Settings().React_on_Exchange_Err1, Kind::Recipient,
                                 /*mayReroute=*/true);
        break;
    case ReplyClass::Accepted:
        message.m_bDeliveryDone = true;
        break;
    default:
        if (!IsPermanent(reply.code))
            throw ktException(QuotedReply(TextId::EndOfDataRefused, line));
        Log(QuotedReply(TextId::EndOfDataRefused, line));
        ReactToUnlistedRefusal(message, line);
        break;
    }
}

void QueueDelivery::ReactToUnlistedRefusal(cMessage& message, const std::string& line)
{
    DeliveryState state = DeliveryState::Of(message);
    ++state.refusedCycles;
    const int limit = std::max(1, m_Cycle.Settings().RefusedCyclesToBadmail);
    if (state.refusedCycles >= limit) {
        Log(FormatResourceString(TextId::IsMovedToBadmail));
        if (MoveToBadmail(message, "1," + line)) {
            Notify(Kind::Refused, message, line, true);
            Finish(message, false);
            m_bRestart = true;
            return;
        }
    }
    Log(FormatResourceString(TextId::RefusedCycles, state.refusedCycles, limit));
    state.StoreIn(message);
    Defer(message);
}

void QueueDelivery::Defer(cMessage& message)
{
    message.m_bInTransfer = false;
    if (m_Deferred.insert(message.GetFileName()).second)
        ++m_nSettled;
}

void QueueDelivery::ReactToRefusedContent(cMessage& message, const std::string& line, Kind notification)
{
    switch (m_Cycle.Settings().React_on_Exchange_Err2) {
    case kReactRetry:
        Log(FormatResourceString(TextId::WillRetry));
        break;
    case kReactDelete:
        Log(FormatResourceString(TextId::IsDeleted));
        Finish(message, false);
        m_bRestart = true;
        break;
    case kReactBadmail:
        Log(FormatResourceString(TextId::IsMovedToBadmail));
        if (MoveToBadmail(message, "1," + line)) {
            Notify(notification, message, line, m_Cycle.Settings().inform_postmaster_badmail);
            Finish(message, false);
            m_bRestart = true;
        }
        break;
    default: // no reaction: the message stays queued
        break;
    }
}

void QueueDelivery::Record(cMessage& message, MessageWork& work)
{
    // Recipients that refused it for now get it in a later cycle.
    const bool staysQueued = IsPositive(work.endCode) && work.deferred;
    // The server has the mail: journal that before anything else.
    if (!staysQueued)
        JournalFinished(message);
    if (const std::string key = MailKeys::SentKey(message); !key.empty()) {
        for (const RecipientOutcome& outcome : work.outcomes) {
            if (!IsPositive(outcome.code))
                continue;
            cMessage_Sent record{key, m_Now(), outcome.address, message.m_Subject};
            JournalSent(record);
            m_Cycle.m_SentIds.push_back(record);
        }
    }
    // The statistics show the file as it stands: as it was sent, unless the
    // export header has rewritten it since.
    std::int64_t fileSize = work.sentFileSize;
    if (m_Cycle.Settings().enable && m_Cycle.Settings().enable_Export) {
        message.SetHeader("X-VT-TransferState", "0");
        ExportCopy(message);
        fileSize = -1;
    }
    message.m_bInTransfer = false;
    for (const RecipientOutcome& outcome : work.outcomes)
        m_Cycle.Stats().Write(message, outcome.address, OutcomeText(outcome, work.endCode), fileSize);
    if (staysQueued) {
        message.m_bDeliveryDone = false;
        DeliveryState state = DeliveryState::Of(message);
        for (const RecipientOutcome& outcome : work.outcomes)
            state.done.push_back(outcome.address);
        state.StoreIn(message);
        Log(FormatResourceString(TextId::WillRetry));
        Defer(message);
    }
}

void QueueDelivery::RecordOutcomes(cMessage& message, const MessageWork& work)
{
    const bool textRefused = IsPermanent(work.endCode);
    const bool staysForOthers = !message.m_bDelete && (work.accepted || work.deferred);
    DeliveryState state = DeliveryState::Of(message);
    bool anyFinal = false;
    for (const RecipientOutcome& outcome : work.outcomes) {
        const bool refusedAtRecipient = !IsPositive(outcome.code);
        if (!refusedAtRecipient && !textRefused)
            continue; // no answer for it yet: refused for now, or never sent the text
        m_Cycle.Stats().Write(message, outcome.address, OutcomeText(outcome, work.endCode), work.sentFileSize);
        if (refusedAtRecipient && staysForOthers) {
            state.done.push_back(outcome.address);
            anyFinal = true;
        }
    }
    if (anyFinal)
        state.StoreIn(message);
}

void QueueDelivery::CountHandOver()
{
    if (++m_nHandedOver < kSessionLimit)
        return;
    m_nHandedOver = 0;
    m_bRestart = true;
    throw ktException(kSessionLimitText);
}

// ---- Reaction procedures ---------------------------------------------------------------

void QueueDelivery::Finish(cMessage& message, bool delivered)
{
    message.m_bInTransfer = false;
    if (delivered)
        message.m_bDeliveryDone = true;
    else
        message.m_bDelete = true;
}

bool QueueDelivery::SetAside(cMessage& message, const std::string& folder)
{
    if (SetAsideVerified(message, m_Cycle.InProgramFolder(folder)))
        return true;
    Log(FormatResourceString(TextId::SetAsideFailed, message.GetFileName().c_str(), folder.c_str()));
    return false;
}

bool QueueDelivery::MoveToBadmail(cMessage& message, const std::string& state)
{
    if (m_Cycle.Settings().enable)
        message.SetHeader("X-VT-TransferState", StripControlChars(state));
    if (m_Cycle.Settings().enable && m_Cycle.Settings().enable_Export)
        ExportCopy(message);
    return SetAside(message, "badmail");
}

void QueueDelivery::ExportCopy(cMessage& message)
{
    try {
        const std::string folder = m_Cycle.InProgramFolder(kExportFolder);
        std::error_code error;
        std::filesystem::create_directory(folder, error);
        message.CopyToFolderWithoutAttachments(folder, "eml");
    } catch (const ktException& e) {
        Log(FormatResourceString(TextId::ExportFailed, message.GetFileName().c_str(), e.GetText().c_str()));
    }
}

void QueueDelivery::Reroute(cMessage& message)
{
    const std::string target =
        message.m_RerouteUnknownTo.empty() ? m_Cycle.Settings().Postmaster : message.m_RerouteUnknownTo;
    if (!m_Cycle.Settings().RerouteSubjectTag.empty())
        message.PrefixSubject(m_Cycle.Settings().RerouteSubjectTag);
    Log(FormatResourceString(TextId::IsRerouted, target.c_str()));
    DeliveryState state = DeliveryState::Of(message);
    state.rerouted = true;
    state.StoreIn(message);
    message.m_ForwardAllTo = target;
    message.m_bDistribute = false;
    // The new target is resolved by the customer rules once, as every fixed target.
    message.m_bOriginalToAdded = false;
    message.m_RuleRecipients.clear();
    message.SetHeader("X-ZELMOR-TARGETADDRESS", target);
    m_bRestart = true;
}

void QueueDelivery::Notify(Kind kind, const cMessage& message, const std::string& reply, bool wanted)
{
    if (!wanted)
        return;
    if (DeliveryState::Of(message).MadeByService()) {
        Log(FormatResourceString(TextId::MadeByService, message.GetFileName().c_str()));
        return;
    }
    if (m_nNotifications == kMaxNotifications)
        Log(FormatResourceString(TextId::NotificationLimit, kMaxNotifications));
    if (m_nNotifications++ >= kMaxNotifications)
        return;
    m_Cycle.QueueNotification(kind, &message, reply);
}

} // namespace

void CMailCycle::DeliverQueue()
{
    QueueDelivery(*this, m_Now).Run();
}

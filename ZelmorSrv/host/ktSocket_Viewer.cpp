/*
 * One administration connection over TLS, moving from Login through Checking to Serving or
 * Refused, and finally to Gone. Received bytes go to TakeLogin until a password line is complete;
 * then a timer spaced by the listener runs CheckPassword. Once Serving, TakeInput gathers bytes
 * into m_Held, and Serve answers each classified command, with m_Chunks as the staging list for
 * Export and Import. All output goes through Deliver into m_Backlog. Drop is the one way out, and
 * after it the listener deletes the object later.
 */
#include "ZelmorSrv/host/ktSocket_Viewer.h"

#include "ZelmorSrv/host/ktSocket_Master_Viewer.h"
#include "common/Dialog_with_Logfile_and_Trigger.h"
#include "common/ktFieldCodec.h"
#include "common/ktFormat.h"
#include "common/ktTlsTransfer.h"
#include "config/ConfigChunkTransfer.h"
#include "platform/crypto/PasswordHash.h"
#include "platform/crypto/Secret.h"

#include <algorithm>
#include <utility>

namespace {

// Every reply sent from here ends in CR, not CR LF.
constexpr std::string_view kOk = "OK\r";
constexpr std::string_view kNak = "NAK\r";

} // namespace

ktSocket_Viewer::ktSocket_Viewer(ktSocket_Master_Viewer& listener) : m_Listener(listener) {}

ktSocket_Viewer::~ktSocket_Viewer()
{
    // Part of a password may still be held if the connection ends during the login.
    platform::WipeSecret(m_LoginLine);
}

void ktSocket_Viewer::NotePeer()
{
    unsigned port = 0;
    if (!GetPeerName(m_Peer, port))
        m_Peer = std::string(1, '?');
}

bool ktSocket_Viewer::Start()
{
    const ViewerSettings& settings = m_Listener.Settings();
    // Without an identity or a prepared TLS session, the listener does not keep the connection.
    if (settings.identity == nullptr || !m_Tls.PrepareServer(*settings.identity, *this))
        return false;
    m_LoginTimer = platform::EventLoop::ForThisThread().StartTimer(settings.loginMillis, [this] {
        // Only a connection still in Login is dropped; the timer is also cancelled once the
        // password line is complete.
        if (m_State == State::Login)
            Drop();
    });
    return true;
}

int ktSocket_Viewer::ReceiveBytes(char* buffer, std::size_t length, bool& wouldBlock)
{
    return ReceiveOverTls(m_Tls, buffer, length, wouldBlock);
}

int ktSocket_Viewer::SendBytes(const char* data, std::size_t length, bool& wouldBlock)
{
    return SendOverTls(m_Tls, data, length, wouldBlock);
}

void ktSocket_Viewer::OnReceive(int)
{
    thread_local std::vector<char> buffer(kReceiveChunk);
    // Reads until TLS would block or the connection is gone. A handler that returns false means
    // this object may be gone, so reading stops at once.
    while (m_State != State::Gone) {
        bool wouldBlock = false;
        const int got = ReceiveBytes(buffer.data(), buffer.size(), wouldBlock);
        if (got == 0)
            return; // the client ended the session: OnClose follows
        if (got < 0) {
            if (!wouldBlock)
                Drop();
            return;
        }
        // The read's text ends at its first NUL byte.
        std::string_view read(buffer.data(), static_cast<std::size_t>(got));
        // Example: the bytes "ab\0cd" count as "ab".
        read = read.substr(0, read.find('\0'));
        switch (m_State) {
        case State::Login:
            if (!TakeLogin(read))
                return;
            break;
        case State::Serving:
            if (!TakeInput(read))
                return;
            break;
        // Bytes after the password line, in the same read or in later ones, are dropped until the
        // check has run.
        case State::Checking:
        case State::Refused:
        case State::Gone:
            break; // read and dropped
        }
    }
}

void ktSocket_Viewer::OnSend(int error)
{
    ktSocket::OnSend(error);
    if (m_State == State::Gone)
        return;
    // The handshake is driven from here while it is not done; a failed handshake ends the
    // connection.
    if (!m_Tls.HandshakeDone() && m_Tls.Handshake() == platform::TlsStatus::Failed) {
        Drop();
        return;
    }
    SendBacklog();
}

bool ktSocket_Viewer::TakeLogin(std::string_view bytes)
{
    const std::size_t end = bytes.find('\n');
    m_LoginLine.append(bytes.substr(0, end));
    // Checked before looking for the newline, so an overlong line is refused even without one. It
    // counts as a failed login and gets the refusal delay.
    if (m_LoginLine.size() > kMaxLoginLine) {
        platform::WipeSecret(m_LoginLine);
        m_LoginTimer.Cancel();
        m_Listener.NoteLogin(*this, false);
        Refuse();
        return true;
    }
    // No newline yet: the line grows with the next read, while the login timer keeps running.
    if (end == std::string_view::npos)
        return true;
    if (!m_LoginLine.empty() && m_LoginLine.back() == '\r')
        m_LoginLine.pop_back();
    // Each check costs the hash's work: the listener spaces them out.
    m_State = State::Checking;
    m_LoginTimer.Cancel();
    m_CheckTimer =
        platform::EventLoop::ForThisThread().StartTimer(m_Listener.ReserveCheck(m_Peer), [this] { CheckPassword(); });
    return true;
}

void ktSocket_Viewer::CheckPassword()
{
    const ViewerSettings& settings = m_Listener.Settings();
    // An empty stored hash refuses the login without running the verification.
    const std::string stored = settings.passwordHash ? settings.passwordHash() : std::string();
    const bool accepted = !stored.empty() && platform::VerifyPasswordHash(m_LoginLine, stored);
    // Wiped whatever the outcome, before anything is logged.
    platform::WipeSecret(m_LoginLine);
    m_Listener.NoteLogin(*this, accepted);
    if (!accepted) {
        Refuse();
        return;
    }
    m_State = State::Serving;
    Deliver(m_Listener.GreetingAndHistory());
}

void ktSocket_Viewer::Refuse()
{
    // The delay slows down guessing; nothing tells the client why.
    m_State = State::Refused;
    // Input during the delay is read and dropped, since the state is Refused.
    m_RefusalTimer =
        platform::EventLoop::ForThisThread().StartTimer(m_Listener.Settings().refusalDelayMillis, [this] { Drop(); });
}

bool ktSocket_Viewer::TakeInput(std::string_view bytes)
{
    m_Held.append(bytes);
    const ViewerCommand command =
        ClassifyViewerInput(m_Held, dynamic_cast<class_with_saveload_config*>(m_pSink) != nullptr, false);
    if (command.kind == ViewerCommandKind::Incomplete) {
        // Waits completionMillis for the rest; FinishHeldCommand then judges the held bytes as
        // final.
        m_CompletionTimer = platform::EventLoop::ForThisThread().StartTimer(m_Listener.Settings().completionMillis,
                                                                            [this] { FinishHeldCommand(); });
        return true;
    }
    m_CompletionTimer.Cancel();
    // Cleared before Serve, which may end the connection.
    m_Held.clear();
    return Serve(command);
}

void ktSocket_Viewer::FinishHeldCommand()
{
    // With `final` set, the classifier never answers Incomplete, so the held bytes are always used
    // up here.
    const ViewerCommand command =
        ClassifyViewerInput(m_Held, dynamic_cast<class_with_saveload_config*>(m_pSink) != nullptr, true);
    m_Held.clear();
    // Its result is not needed here, since no read loop runs.
    Serve(command);
}

// Returns whether the caller may go on reading: false when the connection was dropped or may have
// been deleted.
bool ktSocket_Viewer::Serve(const ViewerCommand& command)
{
    auto* config = dynamic_cast<class_with_saveload_config*>(m_pSink);
    switch (command.kind) {
    case ViewerCommandKind::Trigger:
        if (m_pSink != nullptr)
            m_pSink->Trigger(command.index); // a whole cycle may run: this may be gone afterwards
        // Always false: after the trigger, this object may no longer exist.
        return false;
    case ViewerCommandKind::Incomplete:
    case ViewerCommandKind::Ignore:
    case ViewerCommandKind::Text:
        return true;
    case ViewerCommandKind::BadIndex:
    case ViewerCommandKind::BadChunk:
        return Deliver(kNak);
    case ViewerCommandKind::Export:
        if (!Deliver(kOk))
            return false;
        Export();
        return true;
    case ViewerCommandKind::Count:
        // Example: 5 chunks give "005\r".
        return Deliver(FormatString("%03d\r", static_cast<int>(m_Chunks.size())));
    case ViewerCommandKind::Fetch: {
        const auto index = static_cast<std::size_t>(command.index);
        if (index >= m_Chunks.size())
            return Deliver("...\r");
        std::string chunk = m_Chunks[index];
        // The chunk is copied, so the checksum is appended to the reply only.
        AppendLineChecksum(chunk);
        return Deliver(chunk + "\r");
    }
    case ViewerCommandKind::EmptyChunks:
        m_Chunks.clear();
        return Deliver(kOk);
    case ViewerCommandKind::CheckChunks:
        // An empty list answers OK, while an empty chunk left by a sparse upload answers NAK.
        return Deliver(std::none_of(m_Chunks.begin(), m_Chunks.end(), [](const auto& c) { return c.empty(); }) ? kOk
                                                                                                               : kNak);
    case ViewerCommandKind::Import:
        // Without the configuration interface, the import is ignored and nothing is answered.
        if (config == nullptr)
            return true;
        Import();
        return m_State != State::Gone;
    case ViewerCommandKind::Store:
        Store(command);
        return m_State != State::Gone;
    }
    return true;
}

void ktSocket_Viewer::Export()
{
    auto* config = dynamic_cast<class_with_saveload_config*>(m_pSink);
    if (config == nullptr)
        return;
    // The connection's chunks are swapped in so SaveConfigToChunks fills them, then swapped back
    // so the configuration keeps its own list.
    std::swap(config->m_Chunks, m_Chunks);
    config->SaveConfigToChunks();
    std::swap(config->m_Chunks, m_Chunks);
    // Kept as the base for a later Import from this connection; empty when the chunks do not join.
    m_SentText = JoinConfigChunks(m_Chunks).value_or(std::string());
}

void ktSocket_Viewer::Import()
{
    auto* config = dynamic_cast<class_with_saveload_config*>(m_pSink);
    auto* owner = dynamic_cast<ConfigTransferOwner*>(m_pSink);
    ConfigChunkTransfer* transfer = owner != nullptr ? &owner->ConfigTransfer() : nullptr;
    // Source and base are set before loading, so the transfer has them during
    // LoadConfigFromChunks.
    if (transfer != nullptr) {
        transfer->m_ImportSource = m_Peer;
        transfer->m_ImportBase = m_SentText;
    }
    // config is not null here, because Serve only calls Import when the configuration interface is
    // present.
    std::swap(config->m_Chunks, m_Chunks);
    config->LoadConfigFromChunks();
    std::swap(config->m_Chunks, m_Chunks);

    bool taken = true;
    if (transfer != nullptr) {
        // Texts held before this one, applied ahead of it.
        for (const std::string& note : transfer->TakeHeldNotes())
            m_pSink->WriteLogLine(note);
        using Result = ConfigChunkTransfer::ImportResult;
        const Result result = transfer->LastImport();
        // Applied and Held answer OK, and every other result answers NAK; OutOfBounds and Conflict
        // send their reason instead.
        taken = result == Result::Applied || result == Result::Held;
        if (result == Result::Refused)
            m_pSink->WriteLogLine(FormatResourceString(TextId::ImportRefused, m_Peer.c_str()));
        else if (result == Result::OutOfBounds || result == Result::Conflict) {
            // The reason goes to the administrator too: it names a setting, never a secret.
            m_pSink->WriteLogLine(
                FormatResourceString(TextId::ImportOutOfBounds, m_Peer.c_str(), transfer->LastRefusal().c_str()));
            Deliver("NAK " + transfer->LastRefusal() + "\r");
            return;
        } else if (result == Result::SaveFailed)
            m_pSink->WriteLogLine(FormatResourceString(TextId::SettingsNotStored, transfer->LastSaveError().c_str()));
        else if (const std::string note = transfer->LastImportNote(); !note.empty())
            m_pSink->WriteLogLine(note);
    }
    // Without a transfer owner, the import answers OK.
    Deliver(taken ? kOk : kNak);
}

void ktSocket_Viewer::Store(const ViewerCommand& command)
{
    std::string chunk = command.body;
    // Checked again because a short chunk classified as final reaches Store unverified.
    if (!VerifyLineChecksum(chunk)) {
        Deliver(kNak);
        return;
    }
    const auto index = static_cast<std::size_t>(command.index);
    if (m_Chunks.size() <= index)
        m_Chunks.resize(index + 1);
    m_Chunks[index] = std::move(chunk);
    Deliver(kOk);
}

bool ktSocket_Viewer::Deliver(std::string_view bytes)
{
    if (m_State == State::Gone)
        return false;
    // A reply that would push the backlog past maxBacklog ends the connection instead of growing
    // the buffer.
    if (m_Backlog.size() + bytes.size() > m_Listener.Settings().maxBacklog) {
        Drop();
        return false;
    }
    m_Backlog.append(bytes);
    SendBacklog();
    // False when sending dropped the connection.
    return m_State != State::Gone;
}

void ktSocket_Viewer::SendBacklog()
{
    while (!m_Backlog.empty() && m_State != State::Gone) {
        bool wouldBlock = false;
        const int sent = SendBytes(m_Backlog.data(), m_Backlog.size(), wouldBlock);
        if (sent > 0) {
            // A partial send keeps the rest for the next round.
            m_Backlog.erase(0, static_cast<std::size_t>(sent));
            continue;
        }
        if (!wouldBlock)
            Drop();
        return; // OnSend goes on once the client reads
    }
}

void ktSocket_Viewer::Drop()
{
    // A second call does nothing.
    if (m_State == State::Gone)
        return;
    m_State = State::Gone;
    // Every timer is cancelled, so none of them runs on the object after the listener deletes it.
    m_LoginTimer.Cancel();
    m_CheckTimer.Cancel();
    m_RefusalTimer.Cancel();
    m_CompletionTimer.Cancel();
    m_Tls.Shutdown();
    Close();
    // Deletion is deferred: the object stays valid until the listener's sweep.
    m_Listener.Remove(*this);
}

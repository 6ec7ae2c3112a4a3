// DownloadAccount: one mailbox connection. Sets up a plain or TLS connection
// from the configured source address (TLS tries its protocol variants in turn
// and remembers the one that worked), reads the greeting, then hands over to
// the POP3 or IMAP dialogue (Pop3Dialogue.h, ImapDialogue.h) and the message
// intake (MessageIntake.h).
//
// A failed connection is logged (and reported to the event log) and, from the
// automatic source address, makes the cycle look once for another local
// address. Every ktException after the connection ends the call through the
// connection failure guard: logged, QUIT sent, the queue and the records
// saved, so what was fetched stays. A connection has no limit in all while
// the server keeps answering; when a mail's transfer falls below its progress
// floor (MessageIntake.h), or the program stops, the socket ends the
// connection itself and no QUIT can follow (POP3 then deletes nothing).
//
// TLS: the connection goes to the address resolved (or cached) for the
// server, as a plain one does; the certificate is checked, and SNI sent, for
// the configured server name (never the address it resolved to).

#include "ZelmorSrv/cycle/CMailCycle.h"
#include "ZelmorSrv/cycle/ImapDialogue.h"
#include "ZelmorSrv/cycle/MessageIntake.h"
#include "ZelmorSrv/cycle/Pop3Dialogue.h"
#include "common/ktException.h"
#include "common/ktFormat.h"
#include "common/ktSSLSocket.h"
#include "common/ktSocket.h"
#include "message/cMessage.h"
#include "platform/eventloop/EventLoop.h"

namespace {

// Seconds a TLS variant may take to connect, and again for the greeting.
constexpr int kTlsProbeTimeoutSeconds = 25;
// Seconds the source-address probe waits for its connection.
constexpr int kSourceProbeTimeoutSeconds = 30;
// The TLS variants a connection knows (SSL_connect_flags_default 0 to 5).
constexpr int kTlsVariants = 6;

// Lets the thread's event loop run for `milliseconds` of its clock: other
// sockets and requests are served while a dialogue pauses. A quit request
// ends the pause (the next wait of the dialogue then ends the connection).
void PumpFor(int milliseconds)
{
    platform::EventLoop& loop = platform::EventLoop::ForThisThread();
    const platform::Clock& clock = loop.GetClock();
    const platform::Millis end = clock.Now() + milliseconds;
    for (platform::Millis now = clock.Now(); now < end && !loop.IsQuitting(); now = clock.Now())
        loop.Pump(end - now);
}

} // namespace

std::vector<int> CMailCycle::TlsProbeOrder(int stored)
{
    std::vector<int> order{stored};
    for (int variant = 0; variant < kTlsVariants; ++variant)
        if (variant != stored)
            order.push_back(variant);
    return order;
}

std::string CMailCycle::RetrievalBindAddress() const
{
    switch (ReadSourceChoice(m_Settings.External_source_IP)) {
    case SourceChoice::Any:
        return {};
    case SourceChoice::Automatic:
        // Without a host to try addresses against, the system chooses.
        return m_Settings.UseHTTPProxy || !m_Settings.SourceProbeHost.empty() ? m_Settings.AutoExternalAddress
                                                                              : std::string();
    case SourceChoice::Address:
        break;
    }
    return m_Settings.External_source_IP;
}

std::string CMailCycle::FindWorkingSourceAddress(const std::string& current, const std::string& host, unsigned port,
                                                 int timeoutSeconds)
{
    for (const std::string& choice : m_Settings.LocalAddresses) {
        if (choice == current || ReadSourceChoice(choice) != SourceChoice::Address)
            continue; // the current address, or no address at all
        ktSocket probe;
        probe.m_pSink = &m_Log;
        probe.m_nTimeout = timeoutSeconds;
        bool usable = false;
        try {
            usable = probe.CreateBound(0, SOCK_STREAM, platform::kNotifyAll, choice) && probe.Connect(host, port) &&
                     probe.IsConnected();
        } catch (const ktException&) {
            usable = false;
        }
        probe.Close();
        if (usable) {
            m_Log.WriteLogLine(FormatResourceString(TextId::OtherSourceAddress, current.c_str(), choice.c_str()));
            return choice;
        }
    }
    return {};
}

bool CMailCycle::TryConnect(ktSocket& socket, const std::string& host, int port, int timeout, std::string& greeting,
                            std::optional<ktException>& failure)
{
    failure.reset();
    socket.m_pSink = &m_Log;
    socket.m_nTimeout = timeout;
    socket.CreateBound(0, SOCK_STREAM, platform::kNotifyAll, RetrievalBindAddress()); // a failure shows at Connect
    try {
        if (!socket.Connect(host, static_cast<unsigned>(port)))
            return false;
        greeting = socket.ReadReply();
        return true;
    } catch (const ktException& e) {
        failure = e; // an untrusted certificate, a refused handshake, a time-out...
        return false;
    }
}

bool CMailCycle::ConnectAccount(POP3_IMAP_Properties& account, const std::string& address,
                                std::unique_ptr<ktSocket>& socket, std::string& greeting,
                                std::optional<ktException>& failure)
{
    if (!account.SSL) {
        socket = std::make_unique<ktSocket>();
        return TryConnect(*socket, address, account.Port, account.Timeout, greeting, failure);
    }
    const std::vector<int> order = TlsProbeOrder(account.SSL_connect_flags_default);
    for (const int variant : order) {
        auto tls = std::make_unique<ktSSLSocket>();
        tls->SetSSLOptions(ktSSLSocket::OptionsForChoice(variant).value_or(0));
        // The resolved (or cached) address, the certificate checked against the name.
        tls->m_PeerName = account.Server;
        if (!TryConnect(*tls, address, account.Port, kTlsProbeTimeoutSeconds, greeting, failure)) {
            tls->Close();
            continue;
        }
        if (variant != order.front() && account.SSL_connect_flags_default != variant) {
            account.SSL_connect_flags_default = variant;
            m_TlsVariantsToStore.push_back(account);
        }
        socket = std::move(tls);
        return true;
    }
    return false;
}

void CMailCycle::LogConnectionFailure(const POP3_IMAP_Properties& account, const std::optional<ktException>& failure)
{
    std::string text;
    if (failure && failure->IsTimeout()) {
        // The server did not answer in time: not a refusal, so not logged as one.
        text = FormatResourceString(TextId::RetrievalFailed) + failure->GetText();
    } else {
        text = FormatResourceString(TextId::MailboxConnectionDenied, account.Server.c_str(), account.Port);
        // A refusal (by the server, or of a name that did not resolve) says all
        // there is; another reason is added: an untrusted certificate, a failed
        // handshake, a closed connection.
        if (failure && failure->GetTextId() != TextId::ConnectDenied)
            text += " " + failure->GetText();
    }
    m_Log.WriteLogLine(text);
    LogWarningEvent(text);
}

void CMailCycle::ProbeSourceAddress()
{
    m_Settings.ListLocalAddresses();
    m_bAutoAddressProbed = true;
    const std::string& host = m_Settings.UseHTTPProxy ? m_Settings.HTTPProxy : m_Settings.SourceProbeHost;
    if (host.empty())
        return; // no host to try against: the system chooses the address
    const int port = m_Settings.UseHTTPProxy ? m_Settings.HTTPProxyPort : SourceProbePort;
    if (std::string found = FindWorkingSourceAddress(m_Settings.AutoExternalAddress, host, static_cast<unsigned>(port),
                                                     kSourceProbeTimeoutSeconds);
        !found.empty())
        m_Settings.AutoExternalAddress = std::move(found);
}

void CMailCycle::DownloadAccount(POP3_IMAP_Properties& account)
{
    if (IsSwitchedOff(account.Server))
        return;

    const std::string address = ResolveHost(account.Server);
    const bool unresolved =
        address == account.Server && !account.Server.empty() && static_cast<signed char>(account.Server[0]) > '9';
    m_Log.WriteLogLine(FormatResourceString(TextId::Retrieving, account.Displayname.c_str(),
                                            unresolved ? "ip not found" : address.c_str()));

    std::unique_ptr<ktSocket> socket;
    std::string greeting;
    std::optional<ktException> failure;
    if (!ConnectAccount(account, address, socket, greeting, failure)) {
        LogConnectionFailure(account, failure);
        if (!m_bAutoAddressProbed && ReadSourceChoice(m_Settings.External_source_IP) == SourceChoice::Automatic)
            ProbeSourceAddress();
        return;
    }
    socket->m_nTimeout = account.Timeout;

    std::unique_ptr<MailboxDialogue> dialogue;
    if (account.IMAP_not_POP)
        dialogue = std::make_unique<ImapDialogue>(*socket, account.Server, account.Username);
    else
        dialogue = std::make_unique<Pop3Dialogue>(
            *socket, account.Server, account.Username, [this](const std::string& line) { m_Log.WriteLogLine(line); },
            PumpFor);
    try {
        dialogue->Login(greeting, account.Username, account.Password);
        MessageIntake(*this, account, *dialogue, socket->m_Deadlines).Run();
    } catch (const ktException& e) {
        const std::string text = FormatResourceString(TextId::RetrievalFailed) + e.GetText();
        m_Log.WriteLogLine(text);
        LogWarningEvent(text);
        try {
            socket->WriteLine("QUIT\r\n");
        } catch (const ktException&) {
            // the connection may be gone already
        }
        SaveMessageQueue();
        SaveDownloadedUids();
    }
    socket->Close();
}

void CMailCycle::ReplaceSender(cMessage& message)
{
    if (std::string from; m_Settings.ReplaceSender(message.m_FromText, from))
        message.SetHeader("From", from);
}

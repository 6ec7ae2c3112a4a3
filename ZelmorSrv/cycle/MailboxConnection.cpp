#include "ZelmorSrv/cycle/MailboxConnection.h"

#include "common/SourceAddress.h"
#include "common/ktFormat.h"
#include "common/ktSSLSocket.h"
#include "common/ktSocket.h"

#include <utility>

namespace {

// Seconds a TLS variant may take to connect, and again for the greeting.
constexpr int kTlsProbeTimeoutSeconds = 25;
// Seconds the source-address probe waits for its connection.
constexpr int kSourceProbeTimeoutSeconds = 30;
// The TLS variants a connection knows (SSL_connect_flags_default 0 to 5).
constexpr int kTlsVariants = 6;

} // namespace

std::string FindWorkingSourceAddress(const Zelmor_Configuration& settings, Dialog_with_Logfile_and_Trigger& log,
                                     const std::string& current, const std::string& host, unsigned port,
                                     int timeoutSeconds)
{
    for (const std::string& choice : settings.LocalAddresses) {
        if (choice == current || ReadSourceChoice(choice) != SourceChoice::Address)
            continue; // the current address, or no address at all
        ktSocket probe;
        probe.m_pSink = &log;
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
            log.WriteLogLine(FormatResourceString(TextId::OtherSourceAddress, current.c_str(), choice.c_str()));
            return choice;
        }
    }
    return {};
}

MailboxConnection::MailboxConnection(Zelmor_Configuration& settings, Dialog_with_Logfile_and_Trigger& log,
                                     const CheckContext::Lines& warningEvent, Shared& shared)
    : m_Settings(settings), m_Log(log), m_WarningEvent(warningEvent), m_Shared(shared)
{
}

std::unique_ptr<ktSocket> MailboxConnection::Open(POP3_IMAP_Properties& account, const std::string& address,
                                                  std::string& greeting)
{
    std::unique_ptr<ktSocket> socket;
    std::optional<ktException> failure;
    if (!ConnectAccount(account, address, socket, greeting, failure)) {
        LogConnectionFailure(account, failure);
        if (!m_Shared.autoAddressProbed && ReadSourceChoice(m_Settings.External_source_IP) == SourceChoice::Automatic)
            ProbeSourceAddress();
        return nullptr;
    }
    return socket;
}

std::vector<int> MailboxConnection::TlsProbeOrder(int stored)
{
    std::vector<int> order{stored};
    for (int variant = 0; variant < kTlsVariants; ++variant)
        if (variant != stored)
            order.push_back(variant);
    return order;
}

std::string MailboxConnection::RetrievalBindAddress() const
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

bool MailboxConnection::TryConnect(ktSocket& socket, const std::string& host, int port, int timeout,
                                   std::string& greeting, std::optional<ktException>& failure)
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

bool MailboxConnection::ConnectAccount(POP3_IMAP_Properties& account, const std::string& address,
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
            m_Shared.tlsVariantsToStore.push_back(account);
        }
        socket = std::move(tls);
        return true;
    }
    return false;
}

void MailboxConnection::LogConnectionFailure(const POP3_IMAP_Properties& account,
                                             const std::optional<ktException>& failure)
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
    m_WarningEvent(text);
}

void MailboxConnection::ProbeSourceAddress()
{
    m_Settings.ListLocalAddresses();
    m_Shared.autoAddressProbed = true;
    const std::string& host = m_Settings.UseHTTPProxy ? m_Settings.HTTPProxy : m_Settings.SourceProbeHost;
    if (host.empty())
        return; // no host to try against: the system chooses the address
    const int port = m_Settings.UseHTTPProxy ? m_Settings.HTTPProxyPort : m_Shared.sourceProbePort;
    if (std::string found = FindWorkingSourceAddress(m_Settings, m_Log, m_Settings.AutoExternalAddress, host,
                                                     static_cast<unsigned>(port), kSourceProbeTimeoutSeconds);
        !found.empty())
        m_Settings.AutoExternalAddress = std::move(found);
}

/*
 * Accepts SMTP connections for the relay, screens each one by its peer address and by how many
 * live connections are held, and keeps the admitted ones in m_Connections. OnAccept builds the
 * connection, gives it the sink and this listener, accepts it, then either refuses it or starts
 * and stores it. Both refusals write a 421 and close; in this code only a refused peer is logged,
 * at a rate limited by m_LastRefusalLogged.
 */
#include "ZelmorSrv/relay/ktSocket_Master_SMTPServer.h"

#include "ZelmorSrv/relay/ktSMTP_Server_Socket.h"
#include "common/Dialog_with_Logfile_and_Trigger.h"
#include "common/ktFormat.h"

#include <algorithm>

ktSocket_Master_SMTPServer::ktSocket_Master_SMTPServer(Inbox inbox, SmtpListenerLimits limits,
                                                       SmtpListenerPeers::ServerName companyServer)
    : m_Inbox(std::move(inbox)), m_Limits(limits), m_Peers(std::move(companyServer), [this](const std::string& line) {
          // The sink is looked up at each log line, so a sink set after construction is still
          // used, and with none set nothing is logged.
          if (m_pSink != nullptr)
              m_pSink->WriteLogLine(line);
      })
{
}

ktSocket_Master_SMTPServer::~ktSocket_Master_SMTPServer()
{
    CloseConnections();
}

void ktSocket_Master_SMTPServer::OnAccept(int)
{
    auto connection = std::make_unique<ktSMTP_Server_Socket>(*this);
    connection->m_pSink = m_pSink;
    connection->m_pParent = this;
    if (!Accept(*connection))
        return; // one that cannot be accepted is not kept
    std::string peer;
    unsigned port = 0;
    // A peer whose name cannot be read is refused as well, and the log names whatever `peer` holds
    // at that point.
    if (!connection->GetPeerName(peer, port) || !m_Peers.Allows(peer)) {
        Refuse(*connection, peer);
        return;
    }
    // Ended connections stay in the list until the sweep removes them, so only those not Gone are
    // counted; with the default of 16, the 17th live connection is turned away.
    const auto live = std::count_if(m_Connections.begin(), m_Connections.end(),
                                    [](const auto& c) { return c->GetState() != ktSMTP_Server_Socket::State::Gone; });
    if (static_cast<std::size_t>(live) >= m_Limits.maxConnections) {
        // Told why before it goes; the reply fits any socket buffer.
        connection->WriteLine("421 4.7.0 Too many connections, try again later\n");
        connection->Close();
        // This connection was never stored, so its unique_ptr destroys it when OnAccept returns.
        return;
    }
    connection->Start();
    m_Connections.push_back(std::move(connection));
}

void ktSocket_Master_SMTPServer::Refuse(ktSMTP_Server_Socket& connection, const std::string& peer)
{
    connection.WriteLine("421 4.7.1 This relay takes mail only from the company mail server\n");
    connection.Close();
    const platform::Millis now = platform::EventLoop::ForThisThread().GetClock().Now();
    // The time is recorded only when a line is written: with 60000 ms, refusals at 0, 30000 and
    // 61000 are logged at 0 and 61000.
    if (m_pSink == nullptr || (m_LastRefusalLogged && now - *m_LastRefusalLogged < kRefusalLogMillis))
        return;
    m_LastRefusalLogged = now;
    const std::string server = m_Peers.ServerAddress();
    m_pSink->WriteLogLine(
        FormatResourceString(TextId::RelayListenerPeerRefused, peer.c_str(), server.empty() ? "none" : server.c_str()));
}

void ktSocket_Master_SMTPServer::OnChildClosed(ktSocket*)
{
    SweepSoon();
}

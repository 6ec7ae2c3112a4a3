#include "ZelmorSrv/relay/ktSocket_Master_SMTPServer.h"

#include "ZelmorSrv/relay/ktSMTP_Server_Socket.h"
#include <algorithm>

ktSocket_Master_SMTPServer::ktSocket_Master_SMTPServer(Inbox inbox, SmtpListenerLimits limits)
    : m_Inbox(std::move(inbox)), m_Limits(limits)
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
    const auto live = std::count_if(m_Connections.begin(), m_Connections.end(),
                                    [](const auto& c) { return c->GetState() != ktSMTP_Server_Socket::State::Gone; });
    if (static_cast<std::size_t>(live) >= m_Limits.maxConnections) {
        // Told why before it goes; the reply fits any socket buffer.
        connection->WriteLine("421 4.7.0 Too many connections, try again later\n");
        connection->Close();
        return;
    }
    connection->Start();
    m_Connections.push_back(std::move(connection));
}

void ktSocket_Master_SMTPServer::OnChildClosed(ktSocket*)
{
    SweepSoon();
}

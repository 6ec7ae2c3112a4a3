#include "ZelmorSrv/relay/ktSocket_Master_SMTPServer.h"

#include "ZelmorSrv/relay/ktSMTP_Server_Socket.h"
#include "platform/eventloop/EventLoop.h"

#include <sys/socket.h>

#include <algorithm>

ktSocket_Master_SMTPServer::ktSocket_Master_SMTPServer(Inbox inbox, SmtpListenerLimits limits)
    : m_Inbox(std::move(inbox)), m_Limits(limits)
{
}

ktSocket_Master_SMTPServer::~ktSocket_Master_SMTPServer()
{
    for (const auto& connection : m_Connections)
        connection->Close();
    m_Connections.clear();
    Close();
}

bool ktSocket_Master_SMTPServer::Open(unsigned port, const std::string& bindAddress)
{
    if (!CreateBound(port, SOCK_STREAM, platform::kNotifyAll, bindAddress))
        return false;
    if (!Listen(kBacklog)) {
        Close();
        return false;
    }
    m_bClosed = false;
    return true;
}

unsigned ktSocket_Master_SMTPServer::Port() const
{
    std::string host;
    unsigned port = 0;
    return GetSockName(host, port) ? port : 0;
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
    if (m_bSweepPosted)
        return;
    m_bSweepPosted = true;
    const std::weak_ptr<int> alive = m_Life;
    platform::EventLoop::ForThisThread().Post([this, alive] {
        if (!alive.expired())
            Sweep();
    });
}

void ktSocket_Master_SMTPServer::Sweep()
{
    m_bSweepPosted = false;
    std::erase_if(m_Connections,
                  [](const auto& connection) { return connection->GetState() == ktSMTP_Server_Socket::State::Gone; });
}

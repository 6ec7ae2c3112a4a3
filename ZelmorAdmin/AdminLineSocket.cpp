#include "ZelmorAdmin/AdminLineSocket.h"

#include "common/ktException.h"
#include "common/ktFormat.h"
#include "common/ktTlsTransfer.h"

namespace {

constexpr int kTextHandshakeFailed = 5100;
constexpr int kTextTlsNotPrepared = 5102;

} // namespace

AdminLineSocket::AdminLineSocket() = default;

AdminLineSocket::~AdminLineSocket()
{
    Close();
}

bool AdminLineSocket::Connect(const std::string& host, unsigned port)
{
    m_TlsFailure.clear();
    if (!m_Tls.PreparePinned(*this))
        throw ktException(FormatResourceString(kTextTlsNotPrepared, m_Tls.ErrorText().c_str()));
    const bool connected = ktSocket_Telnet::Connect(host, port);
    if (!connected && !m_TlsFailure.empty())
        throw ktException(m_TlsFailure);
    return connected;
}

void AdminLineSocket::Close()
{
    if (!m_bClosed)
        m_Tls.Shutdown();
    ktSocket_Telnet::Close();
}

void AdminLineSocket::OnConnect(int error)
{
    if (error != 0) {
        ktSocket_Telnet::OnConnect(error);
        return;
    }
    // The TCP connection stands; the socket counts as connected only once the
    // handshake is through.
    m_bClosed = false;
    AdvanceHandshake();
}

void AdminLineSocket::OnSend(int error)
{
    if (m_Tls.IsPrepared() && !m_Tls.HandshakeDone() && !m_bClosed)
        AdvanceHandshake();
    ktSocket_Telnet::OnSend(error);
}

void AdminLineSocket::OnClose(int error)
{
    if (!m_Tls.HandshakeDone() && m_TlsFailure.empty())
        m_TlsFailure = FormatResourceString(kTextHandshakeFailed, "the service closed the connection");
    ktSocket_Telnet::OnClose(error);
}

void AdminLineSocket::AdvanceHandshake()
{
    switch (m_Tls.Handshake()) {
    case platform::TlsStatus::Done:
        m_bConnected = true;
        break;
    case platform::TlsStatus::WouldBlock:
        break;
    case platform::TlsStatus::Closed:
    case platform::TlsStatus::Failed:
        NoteTlsFailure();
        Close();
        break;
    }
}

void AdminLineSocket::NoteTlsFailure()
{
    if (m_bConnected || !m_TlsFailure.empty())
        return;
    m_TlsFailure = FormatResourceString(kTextHandshakeFailed, m_Tls.ErrorText().c_str());
}

int AdminLineSocket::ReceiveBytes(char* buffer, std::size_t length, bool& wouldBlock)
{
    const int got = ReceiveOverTls(m_Tls, buffer, length, wouldBlock);
    if (m_Tls.HandshakeDone())
        m_bConnected = true;
    if (got < 0 && !wouldBlock)
        NoteTlsFailure();
    return got;
}

int AdminLineSocket::SendBytes(const char* data, std::size_t length, bool& wouldBlock)
{
    const int sent = SendOverTls(m_Tls, data, length, wouldBlock);
    if (m_Tls.HandshakeDone())
        m_bConnected = true;
    return sent;
}

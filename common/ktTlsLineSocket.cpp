/*
 * TLS over a line socket. Connect and StartTls prepare the session and then drive the handshake
 * from the connect, send and close notifications until it is done, fails or the peer closes. A
 * failure reason is recorded in m_TlsFailure, first reason only, and thrown by whichever call is
 * waiting. Once m_Tls is prepared, the byte hooks route all data through it; before that, they
 * pass straight to the plain socket.
 */
#include "common/ktTlsLineSocket.h"

#include "common/ktException.h"
#include "common/ktFormat.h"
#include "common/ktTimeout.h"
#include "common/ktTlsTransfer.h"

template <class LineSocket>
ktTlsLineSocket<LineSocket>::ktTlsLineSocket(const char* closedByPeer) : m_ClosedByPeer(closedByPeer)
{
}

template <class LineSocket> ktTlsLineSocket<LineSocket>::~ktTlsLineSocket()
{
    // Runs this class's Close, so the close alert goes out before the base socket shuts.
    Close();
}

template <class LineSocket> bool ktTlsLineSocket<LineSocket>::Connect(const std::string& host, unsigned port)
{
    // Clears the reason left by an earlier attempt, so that only this connection's failure is
    // thrown.
    m_TlsFailure.clear();
    if (!PrepareTls(host))
        throw ktException::FromTable(TextId::TlsNotPrepared, m_Tls.Failure().text.c_str());
    // The base Connect waits; during that wait OnConnect, OnSend and OnClose run the handshake and
    // record any failure.
    const bool connected = LineSocket::Connect(host, port);
    // A false result without a TLS reason is a plain refusal or abort and is returned, not thrown.
    if (!connected && !m_TlsFailure.empty())
        throw ktException(m_TlsFailure);
    return connected;
}

template <class LineSocket> bool ktTlsLineSocket<LineSocket>::ConnectPlain(const std::string& host, unsigned port)
{
    m_TlsFailure.clear();
    // m_Tls is not prepared here, so the notifications and byte hooks take the clear paths of the
    // base socket.
    return LineSocket::Connect(host, port);
}

template <class LineSocket> void ktTlsLineSocket<LineSocket>::StartTls(const std::string& host)
{
    // Text the peer sent after its consent was never protected: it must not
    // be read as the first lines of the secure session.
    if (!this->ReadAll().empty()) {
        Close();
        throw ktException::FromTable(TextId::ClearTextBeforeTls);
    }
    m_TlsFailure.clear();
    if (!PrepareTls(host)) {
        Close();
        throw ktException::FromTable(TextId::TlsNotPrepared, m_Tls.Failure().text.c_str());
    }
    // Cleared so that the wait below lasts until AdvanceHandshake or a completed read or write
    // marks the handshake done.
    this->m_bConnected = false;
    AdvanceHandshake();
    ktTimeout timer;
    // m_nTimeout is in seconds and the timer takes milliseconds: 30 gives 30000.
    timer.Start(static_cast<platform::Millis>(this->m_nTimeout) * 1000);
    while (!this->m_bConnected && !this->m_bClosed && !timer.IsExpired())
        this->WaitForEvents(timer.Remaining());
    if (this->m_bConnected)
        return;
    Close();
    // A recorded handshake reason takes precedence; only a wait that ran out with no reason
    // reports the timeout.
    if (!m_TlsFailure.empty())
        throw ktException(m_TlsFailure);
    throw ktException::FromTable(TextId::TimeoutConnect);
}

template <class LineSocket> void ktTlsLineSocket<LineSocket>::Close()
{
    // No close alert on a socket that is already closed.
    if (!this->m_bClosed)
        m_Tls.Shutdown();
    LineSocket::Close();
}

template <class LineSocket> void ktTlsLineSocket<LineSocket>::OnConnect(int error)
{
    if (error != 0 || !m_Tls.IsPrepared()) { // a failure, or a connection in clear until StartTls
        LineSocket::OnConnect(error);
        return;
    }
    // The TCP connection stands; the socket counts as connected only once the
    // handshake is through.
    this->m_bClosed = false;
    AdvanceHandshake();
}

template <class LineSocket> void ktTlsLineSocket<LineSocket>::OnSend(int error)
{
    // Writability may let the handshake continue; once it is done, sends go to the base handler
    // alone.
    if (m_Tls.IsPrepared() && !m_Tls.HandshakeDone() && !this->m_bClosed)
        AdvanceHandshake();
    LineSocket::OnSend(error);
}

template <class LineSocket> void ktTlsLineSocket<LineSocket>::OnClose(int error)
{
    // The peer's close is the reason only while the handshake was still open and no other reason
    // was noted first.
    if (m_Tls.IsPrepared() && !m_Tls.HandshakeDone() && m_TlsFailure.empty())
        m_TlsFailure = FormatResourceString(TextId::HandshakeFailed, m_ClosedByPeer);
    LineSocket::OnClose(error); // may delete this socket: nothing may follow
}

template <class LineSocket> std::string ktTlsLineSocket<LineSocket>::HandshakeFailureText() const
{
    return FormatResourceString(TextId::HandshakeFailed, m_Tls.Failure().text.c_str());
}

template <class LineSocket> void ktTlsLineSocket<LineSocket>::AdvanceHandshake()
{
    switch (m_Tls.Handshake()) {
    case platform::TlsStatus::Done:
        this->m_bConnected = true;
        break;
    case platform::TlsStatus::WouldBlock:
        break;
    case platform::TlsStatus::Closed:
    case platform::TlsStatus::Failed:
        // The reason is noted before Close, so it is already set when the waiting call looks for
        // it.
        NoteTlsFailure();
        Close();
        break;
    }
}

template <class LineSocket> void ktTlsLineSocket<LineSocket>::NoteTlsFailure()
{
    // Once connected, a later session failure is no handshake failure; the first reason noted is
    // kept.
    if (this->m_bConnected || !m_TlsFailure.empty())
        return;
    m_TlsFailure = HandshakeFailureText();
}

template <class LineSocket> void ktTlsLineSocket<LineSocket>::NoteConnectedOnceDone()
{
    // A read or write through the session can finish the handshake too; the socket then counts as
    // connected.
    if (m_Tls.HandshakeDone())
        this->m_bConnected = true;
}

template <class LineSocket>
int ktTlsLineSocket<LineSocket>::ReceiveBytes(char* buffer, std::size_t length, bool& wouldBlock)
{
    if (!m_Tls.IsPrepared())
        return LineSocket::ReceiveBytes(buffer, length, wouldBlock);
    const int got = ReceiveOverTls(m_Tls, buffer, length, wouldBlock);
    NoteConnectedOnceDone();
    // -1 with wouldBlock means wait and is no failure; -1 without it means the session failed.
    if (got < 0 && !wouldBlock) // the session failed
        NoteTlsFailure();
    return got;
}

template <class LineSocket>
int ktTlsLineSocket<LineSocket>::SendBytes(const char* data, std::size_t length, bool& wouldBlock)
{
    if (!m_Tls.IsPrepared())
        return LineSocket::SendBytes(data, length, wouldBlock);
    const int sent = SendOverTls(m_Tls, data, length, wouldBlock);
    NoteConnectedOnceDone();
    return sent;
}

// The template's members are defined only in this file, so only these two kinds can be
// instantiated.
template class ktTlsLineSocket<ktSocket>;
template class ktTlsLineSocket<ktSocket_Telnet>;

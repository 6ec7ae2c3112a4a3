#pragma once
// A line socket (ktSocket, or a kind of it such as ktSocket_Telnet) over a
// TLS client session: the handshake and byte glue that the mail cycle's
// ktSSLSocket and the administration program's AdminLineSocket share. A kind
// says only how its session is prepared and how a failed handshake reads.
//
// Connect prepares the session (PrepareTls), then waits for the TCP
// connection and the whole handshake; the socket counts as connected only
// once the handshake is through. A handshake that fails is a connect
// failure, thrown as ktException, and the socket is never marked connected:
//   5100 the peer closed the connection during the handshake,
//   HandshakeFailureText() when the handshake failed otherwise (5100 with
//   OpenSSL's reason unless the kind says more),
//   5102 the session could not be prepared.
// The texts hold no transferred data.
//
// Hostile input: everything the peer sends, decrypted by OpenSSL; line
// limits as in the line socket below.
// Threads: as the line socket below; the TLS work runs inside the
// notifications that its waits pump.

#include "common/ktSocket.h"
#include "common/ktSocket_Telnet.h"
#include "platform/net/TlsClient.h"

#include <string>

template <class LineSocket> class ktTlsLineSocket : public LineSocket {
public:
    // `closedByPeer` is the reason given when the peer closes during the
    // handshake ("the server closed the connection").
    explicit ktTlsLineSocket(const char* closedByPeer);
    // Sends the close alert when a session is open, then closes.
    ~ktTlsLineSocket() override;
    ktTlsLineSocket(const ktTlsLineSocket&) = delete;
    ktTlsLineSocket& operator=(const ktTlsLineSocket&) = delete;

    // Connects to `host` and runs the handshake. True when connected, false
    // when refused while waiting or aborted; throws 69, 70 as ktSocket, and
    // 5100 to 5102 (see above).
    bool Connect(const std::string& host, unsigned port) override;
    // Sends the close alert when a session is open, then closes.
    void Close() override;

    // Connects to `host` without TLS: the bytes pass in clear until StartTls
    // (a protocol that upgrades its connection, as SMTP's STARTTLS does).
    // Results and throws as ktSocket::Connect.
    bool ConnectPlain(const std::string& host, unsigned port);
    // Starts TLS on a connection made by ConnectPlain once the peer has agreed
    // to it: prepares the session for `host` (checked as Connect checks it)
    // and waits for the whole handshake. Throws ktException, the connection
    // then closed: 5103 when unread text had arrived (it would be taken as sent
    // inside TLS), 5102, 5100 and the kind's handshake failure as Connect, 70
    // when the handshake did not end within m_nTimeout.
    void StartTls(const std::string& host);

    void OnConnect(int error) override;
    void OnSend(int error) override;
    void OnClose(int error) override;

protected:
    // Prepares m_Tls for a connection to `host` over this socket; false with
    // m_Tls.Failure().text saying why.
    virtual bool PrepareTls(const std::string& host) = 0;
    // The text of a handshake that failed: 5100 with m_Tls.Failure().text.
    virtual std::string HandshakeFailureText() const;

    int ReceiveBytes(char* buffer, std::size_t length, bool& wouldBlock) override;
    int SendBytes(const char* data, std::size_t length, bool& wouldBlock) override;

    platform::TlsClient m_Tls;

private:
    // Runs the handshake on; marks the socket connected once it is complete.
    void AdvanceHandshake();
    // Keeps the reason of a failed handshake for Connect to throw.
    void NoteTlsFailure();
    void NoteConnectedOnceDone();

    const char* m_ClosedByPeer;
    // Text of the failure that ended the handshake; "" while none did.
    std::string m_TlsFailure;
};

extern template class ktTlsLineSocket<ktSocket>;
extern template class ktTlsLineSocket<ktSocket_Telnet>;

#pragma once
// The client line socket of an administration connection (ktSocket_Telnet)
// over TLS. The service proves itself with a self-signed certificate, which
// no authority vouches for: the session checks no chain, and the caller
// compares PeerFingerprint() with the fingerprint it trusts before it sends
// anything over the connection.
//
// Connect waits for the TCP connection and the whole handshake (TLS 1.2 and
// later); a failed handshake is thrown as ktException 5100 and the socket is
// never marked connected. Otherwise as ktSocket_Telnet: lines end at a CR,
// an LF right behind it stays with the line.
//
// Hostile input: everything the service sends, its certificate included
// (parsed by OpenSSL); line limits as in ktSocket_Telnet.
// Threads: the thread that created it.

#include "common/ktSocket_Telnet.h"
#include "platform/net/TlsClient.h"

#include <string>

class AdminLineSocket : public ktSocket_Telnet {
public:
    AdminLineSocket();
    // Sends the close alert when a session is open, then closes.
    ~AdminLineSocket() override;

    // Connects to `host` and runs the handshake. True when connected, false
    // when refused while waiting or aborted; throws ktException 69, 70, 5100, 5102.
    bool Connect(const std::string& host, unsigned port) override;
    void Close() override;
    // The SHA-256 fingerprint of the service's certificate; "" before the handshake.
    std::string PeerFingerprint() const { return m_Tls.PeerFingerprint(); }

    void OnConnect(int error) override;
    void OnSend(int error) override;
    void OnClose(int error) override;

protected:
    int ReceiveBytes(char* buffer, std::size_t length, bool& wouldBlock) override;
    int SendBytes(const char* data, std::size_t length, bool& wouldBlock) override;

private:
    void AdvanceHandshake();
    void NoteTlsFailure();

    platform::TlsClient m_Tls;
    // Text of the failure that ended the handshake; "" while none did.
    std::string m_TlsFailure;
};

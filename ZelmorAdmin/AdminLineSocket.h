#pragma once
// The client line socket of an administration connection (ktSocket_Telnet)
// over TLS. The service proves itself with a self-signed certificate, which
// no authority vouches for: the session checks no chain, and the caller
// compares PeerFingerprint() with the fingerprint it trusts before it sends
// anything over the connection.
//
// Connect waits for the TCP connection and the whole handshake (TLS 1.2 and
// later; ktTlsLineSocket runs it); a failed handshake is thrown as
// ktException 5100 and the socket is never marked connected. Otherwise as
// ktSocket_Telnet: lines end at a CR, an LF right behind it stays with the
// line.
//
// Hostile input: everything the service sends, its certificate included
// (parsed by OpenSSL); line limits as in ktSocket_Telnet.
// Threads: the thread that created it.

#include "common/ktSocket_Telnet.h"
#include "common/ktTlsLineSocket.h"

#include <string>

class AdminLineSocket : public ktTlsLineSocket<ktSocket_Telnet> {
public:
    AdminLineSocket();

    // The SHA-256 fingerprint of the service's certificate; "" before the handshake.
    std::string PeerFingerprint() const { return m_Tls.PeerFingerprint(); }

protected:
    // A pinned session: no chain check, the caller compares the fingerprint.
    bool PrepareTls(const std::string& host) override;
};

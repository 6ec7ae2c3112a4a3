#pragma once
// The TLS line socket: the line socket of ktSocket (same line queue, waits,
// time-outs, exceptions and trace) over a TLS client session
// (ktTlsLineSocket runs the handshake).
//
// Hostile input: everything the server sends, its certificate included. The
// certificate must verify against the default trust store (OpenSSL's
// SSL_CERT_FILE and SSL_CERT_DIR, else the system's) and name the host given
// to Connect: SNI and the name check use that configured name (or dotted
// address), never the address it resolved to. A caller that connects to an
// address it resolved itself (or took from its cache) names the server in
// m_PeerName. Line limits as in ktSocket.
//
// Connect waits for the TCP connection and the whole handshake. A handshake
// that fails is a connect failure, thrown as ktException, and the socket is
// never marked connected:
//   5100 the handshake failed (OpenSSL's reason appended),
//   5101 the server's certificate was not accepted (the verification's reason),
//   5102 the TLS session could not be prepared (trust store, host name).
// The texts hold no transferred data; nothing is logged beyond ktSocket's trace.
//
// Protocol versions: the mail cycle passes the option bits of the account's
// TLS choice (OptionsForChoice). Each bit switches one version off; since a
// client can offer only one contiguous range, the socket offers the highest
// range left, from the version above the highest one switched off up to TLS
// 1.3, set through OpenSSL's minimum and maximum protocol versions (the bits
// themselves never reach OpenSSL):
//
//   choice | option bits | switched off | offered
//   -------+-------------+--------------+---------------------
//      0   | 0x04000000  | TLS 1.0      | TLS 1.1 to TLS 1.3
//      1   | 0x08000000  | TLS 1.2      | TLS 1.3 only
//      2   | 0x10000000  | TLS 1.1      | TLS 1.2 to TLS 1.3
//      3   | 0           | none         | TLS 1.0 to TLS 1.3
//      4   | 0x01000000  | SSL 2        | TLS 1.0 to TLS 1.3
//      5   | 0x02000000  | SSL 3        | TLS 1.0 to TLS 1.3
//
// SSL 2 and 3 are never offered; other bits are ignored. OpenSSL's security
// level may refuse TLS 1.0 and 1.1 within a range all the same.
//
// Threads: as ktSocket; the TLS work runs inside the notifications that the
// waits pump.

#include "common/ktTlsLineSocket.h"
#include "platform/net/TlsClient.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class ktSSLSocket : public ktTlsLineSocket<ktSocket> {
public:
    static constexpr std::uint32_t kNoSSLv2 = 0x01000000;
    static constexpr std::uint32_t kNoSSLv3 = 0x02000000;
    static constexpr std::uint32_t kNoTLSv1 = 0x04000000;
    static constexpr std::uint32_t kNoTLSv1_2 = 0x08000000;
    static constexpr std::uint32_t kNoTLSv1_1 = 0x10000000;
    // Bytes of a certificate digest (SHA-1 size).
    static constexpr std::size_t kDigestSize = 20;

    // The option bits of an account's TLS choice 0 to 5; nothing for another number.
    static std::optional<std::uint32_t> OptionsForChoice(int choice);
    // The protocol versions offered under `options` (table above).
    static platform::TlsVersionRange VersionsForOptions(std::uint32_t options);

    ktSSLSocket();

    // Stores the option bits used by the next Connect.
    void SetSSLOptions(std::uint32_t options);
    // Reads and discards the queued lines, without pausing between them.
    bool Drain() override;
    // The received text after the last complete line.
    std::string GetPendingText();
    // Keeps a copy of a 20-byte certificate digest. False for null or a digest
    // already kept. The list is kept for callers; the socket does not consult it.
    bool AddAcceptedCertificate(const std::uint8_t* digest);

    std::vector<std::array<std::uint8_t, kDigestSize>> m_AcceptedCertificates;
    std::uint32_t m_nSSLOptions = 0;
    // The name the certificate is checked against and sent as SNI; empty: the
    // host given to Connect.
    std::string m_PeerName;

protected:
    // With the trust store, the host name and the versions of m_nSSLOptions.
    bool PrepareTls(const std::string& host) override;
    // 5101 when the certificate was not accepted, else 5100.
    std::string HandshakeFailureText() const override;
};

#include "common/ktSSLSocket.h"

#include "common/ktException.h"
#include "common/ktFormat.h"
#include "common/ktTlsTransfer.h"

#include <algorithm>

namespace {

constexpr int kTextHandshakeFailed = 5100;
constexpr int kTextCertificateRefused = 5101;
constexpr int kTextTlsNotPrepared = 5102;

// Option bits of the account's TLS choices, by choice number.
constexpr std::array<std::uint32_t, 6> kChoiceOptions = {
    ktSSLSocket::kNoTLSv1, ktSSLSocket::kNoTLSv1_2, ktSSLSocket::kNoTLSv1_1, 0,
    ktSSLSocket::kNoSSLv2, ktSSLSocket::kNoSSLv3,
};

struct VersionBit {
    platform::TlsVersion version;
    std::uint32_t off;
};

// Highest first: the offered range ends below the first version switched off.
constexpr std::array<VersionBit, 4> kVersionBits = {{
    {platform::TlsVersion::Tls1_3, 0},
    {platform::TlsVersion::Tls1_2, ktSSLSocket::kNoTLSv1_2},
    {platform::TlsVersion::Tls1_1, ktSSLSocket::kNoTLSv1_1},
    {platform::TlsVersion::Tls1_0, ktSSLSocket::kNoTLSv1},
}};

} // namespace

std::optional<std::uint32_t> ktSSLSocket::OptionsForChoice(int choice)
{
    if (choice < 0 || static_cast<std::size_t>(choice) >= kChoiceOptions.size())
        return std::nullopt;
    return kChoiceOptions[static_cast<std::size_t>(choice)];
}

platform::TlsVersionRange ktSSLSocket::VersionsForOptions(std::uint32_t options)
{
    platform::TlsVersionRange range{platform::TlsVersion::Tls1_3, platform::TlsVersion::Tls1_3};
    for (const VersionBit& entry : kVersionBits) {
        if ((options & entry.off) != 0)
            break;
        range.lowest = entry.version;
    }
    return range;
}

ktSSLSocket::ktSSLSocket() = default;

ktSSLSocket::~ktSSLSocket()
{
    Close();
}

void ktSSLSocket::SetSSLOptions(std::uint32_t options)
{
    m_nSSLOptions = options;
}

bool ktSSLSocket::Connect(const std::string& host, unsigned port)
{
    m_TlsFailure.clear();
    if (!m_Tls.Prepare(host, VersionsForOptions(m_nSSLOptions), *this))
        throw ktException(FormatResourceString(kTextTlsNotPrepared, m_Tls.ErrorText().c_str()));
    const bool connected = ktSocket::Connect(host, port);
    if (!connected && !m_TlsFailure.empty())
        throw ktException(m_TlsFailure);
    return connected;
}

void ktSSLSocket::Close()
{
    if (!m_bClosed)
        m_Tls.Shutdown();
    ktSocket::Close();
}

bool ktSSLSocket::Drain()
{
    while (HasLine())
        ReadLine();
    return false;
}

std::string ktSSLSocket::GetPendingText()
{
    FrameAll();
    return m_Pending;
}

bool ktSSLSocket::AddAcceptedCertificate(const std::uint8_t* digest)
{
    if (digest == nullptr)
        return false;
    std::array<std::uint8_t, kDigestSize> copy;
    std::copy_n(digest, kDigestSize, copy.begin());
    if (std::find(m_AcceptedCertificates.begin(), m_AcceptedCertificates.end(), copy) != m_AcceptedCertificates.end())
        return false;
    m_AcceptedCertificates.push_back(copy);
    return true;
}

void ktSSLSocket::OnConnect(int error)
{
    if (error != 0) {
        ktSocket::OnConnect(error);
        return;
    }
    // The TCP connection stands; the socket counts as connected only once the
    // handshake is through.
    m_bClosed = false;
    AdvanceHandshake();
}

void ktSSLSocket::OnSend(int error)
{
    if (m_Tls.IsPrepared() && !m_Tls.HandshakeDone() && !m_bClosed)
        AdvanceHandshake();
    ktSocket::OnSend(error);
}

void ktSSLSocket::OnClose(int error)
{
    if (!m_Tls.HandshakeDone() && m_TlsFailure.empty())
        m_TlsFailure = FormatResourceString(kTextHandshakeFailed, "the server closed the connection");
    ktSocket::OnClose(error); // may delete this socket: nothing may follow
}

void ktSSLSocket::AdvanceHandshake()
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

void ktSSLSocket::NoteTlsFailure()
{
    if (m_bConnected || !m_TlsFailure.empty())
        return;
    const int text = m_Tls.CertificateRejected() ? kTextCertificateRefused : kTextHandshakeFailed;
    m_TlsFailure = FormatResourceString(text, m_Tls.ErrorText().c_str());
}

void ktSSLSocket::NoteConnectedOnceDone()
{
    if (m_Tls.HandshakeDone())
        m_bConnected = true;
}

int ktSSLSocket::ReceiveBytes(char* buffer, std::size_t length, bool& wouldBlock)
{
    const int got = ReceiveOverTls(m_Tls, buffer, length, wouldBlock);
    NoteConnectedOnceDone();
    if (got < 0 && !wouldBlock) // the session failed
        NoteTlsFailure();
    return got;
}

int ktSSLSocket::SendBytes(const char* data, std::size_t length, bool& wouldBlock)
{
    const int sent = SendOverTls(m_Tls, data, length, wouldBlock);
    NoteConnectedOnceDone();
    return sent;
}

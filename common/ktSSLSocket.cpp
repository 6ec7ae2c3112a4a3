/*
 * Maps an account's TLS choice to option bits, and those bits to a range of protocol versions.
 * When a connection prepares its session, the range and the server name go to the TLS client. The
 * socket also keeps a list of accepted certificate digests and offers helpers that empty the line
 * queue or return the text left after the last complete line.
 */
#include "common/ktSSLSocket.h"

#include "common/ktFormat.h"

#include <algorithm>

namespace {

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
    // A negative choice and one past the table both give nothing.
    if (choice < 0 || static_cast<std::size_t>(choice) >= kChoiceOptions.size())
        return std::nullopt;
    return kChoiceOptions[static_cast<std::size_t>(choice)];
}

platform::TlsVersionRange ktSSLSocket::VersionsForOptions(std::uint32_t options)
{
    // The range starts at 1.3 to 1.3, and the 1.3 entry has no bit that switches it off, so every
    // range includes TLS 1.3.
    platform::TlsVersionRange range{platform::TlsVersion::Tls1_3, platform::TlsVersion::Tls1_3};
    for (const VersionBit& entry : kVersionBits) {
        // With kNoTLSv1_1 alone, 1.3 and then 1.2 lower the bottom and 1.1 stops the walk, giving
        // 1.2 to 1.3. A bit below the first hit, such as kNoTLSv1 next to kNoTLSv1_2, changes
        // nothing.
        if ((options & entry.off) != 0)
            break;
        range.lowest = entry.version;
    }
    return range;
}

ktSSLSocket::ktSSLSocket() : ktTlsLineSocket("the server closed the connection") {}

void ktSSLSocket::SetSSLOptions(std::uint32_t options)
{
    m_nSSLOptions = options;
}

bool ktSSLSocket::PrepareTls(const std::string& host)
{
    // When m_PeerName is set, it replaces the host for both SNI and the name check.
    return m_Tls.Prepare(m_PeerName.empty() ? host : m_PeerName, VersionsForOptions(m_nSSLOptions), *this);
}

std::string ktSSLSocket::HandshakeFailureText() const
{
    if (m_Tls.Failure().code != platform::TlsError::Certificate)
        return ktTlsLineSocket::HandshakeFailureText();
    // Only a certificate failure gets its own text, carrying the verification's reason. Every
    // other failure keeps the base text.
    return FormatResourceString(TextId::CertificateRefused, m_Tls.Failure().text.c_str());
}

bool ktSSLSocket::Drain()
{
    while (HasLine())
        DiscardLine();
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
    // Exactly kDigestSize bytes are read from digest, so the caller must provide that many.
    std::copy_n(digest, kDigestSize, copy.begin());
    // Duplicates are found by a linear search over the kept digests.
    if (std::find(m_AcceptedCertificates.begin(), m_AcceptedCertificates.end(), copy) != m_AcceptedCertificates.end())
        return false;
    m_AcceptedCertificates.push_back(copy);
    return true;
}

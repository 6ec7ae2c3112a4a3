/*
 * Checks ktSSLSocket without a real TLS server. It covers the static mapping from an account's TLS
 * choice to option bits, and from option bits to the range of versions offered. It also covers the
 * list of accepted certificate digests, which keeps each digest once, and two ways Connect fails.
 * The option tests call only static functions, while the socket tests create a socket; the
 * plain-text case runs a raw loopback peer on its own thread.
 */
#include "common/ktSSLSocket.h"

#include "common/ktException.h"
#include "common/ktFormat.h"
#include "tests/support/Loopback.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

using platform::TlsVersion;
using platform::TlsVersionRange;

// One row per account choice, holding the bits OptionsForChoice must return and the range
// VersionsForOptions must give for those bits, so each row checks both steps in a chain.
struct ChoiceCase {
    int choice;
    std::uint32_t options;
    TlsVersionRange offered;
};

TEST(ktSSLSocketOptions, EachAccountChoiceMapsToItsBitsAndVersionRange)
{
    const ChoiceCase cases[] = {
        {0, 0x04000000, {TlsVersion::Tls1_1, TlsVersion::Tls1_3}},
        {1, 0x08000000, {TlsVersion::Tls1_3, TlsVersion::Tls1_3}},
        {2, 0x10000000, {TlsVersion::Tls1_2, TlsVersion::Tls1_3}},
        {3, 0, {TlsVersion::Tls1_0, TlsVersion::Tls1_3}},
        {4, 0x01000000, {TlsVersion::Tls1_0, TlsVersion::Tls1_3}},
        {5, 0x02000000, {TlsVersion::Tls1_0, TlsVersion::Tls1_3}},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.choice);
        EXPECT_EQ(ktSSLSocket::OptionsForChoice(c.choice), c.options);
        EXPECT_EQ(ktSSLSocket::VersionsForOptions(c.options), c.offered);
    }
    // Choices just outside the table, below and above it, yield no options at all rather than a
    // default.
    EXPECT_EQ(ktSSLSocket::OptionsForChoice(-1), std::nullopt);
    EXPECT_EQ(ktSSLSocket::OptionsForChoice(6), std::nullopt);
}

TEST(ktSSLSocketOptions, CombinedBitsOfferTheHighestRangeLeft)
{
    // VersionsForOptions keeps only the top unbroken run of allowed versions; with just kNoTLSv1_1
    // set, TLS 1.0 is still allowed but cut off from 1.2, giving 1.2 to 1.3.
    const std::pair<std::uint32_t, TlsVersionRange> cases[] = {
        {ktSSLSocket::kNoTLSv1 | ktSSLSocket::kNoTLSv1_1, {TlsVersion::Tls1_2, TlsVersion::Tls1_3}},
        // A hole in the middle: everything below it goes too.
        {ktSSLSocket::kNoTLSv1_1, {TlsVersion::Tls1_2, TlsVersion::Tls1_3}},
        {ktSSLSocket::kNoTLSv1 | ktSSLSocket::kNoTLSv1_1 | ktSSLSocket::kNoTLSv1_2,
         {TlsVersion::Tls1_3, TlsVersion::Tls1_3}},
        {ktSSLSocket::kNoSSLv2 | ktSSLSocket::kNoSSLv3 | ktSSLSocket::kNoTLSv1,
         {TlsVersion::Tls1_1, TlsVersion::Tls1_3}},
        // Bits that switch no version off are ignored.
        {0x80000004u, {TlsVersion::Tls1_0, TlsVersion::Tls1_3}},
    };
    for (const auto& [options, offered] : cases) {
        SCOPED_TRACE(options);
        EXPECT_EQ(ktSSLSocket::VersionsForOptions(options), offered);
    }
}

TEST(ktSSLSocket, AcceptedCertificatesKeepEachDigestOnce)
{
    ktSSLSocket socket;
    // Both arrays are 1, 2, 3 followed by zeros, so they can differ only where the next line makes
    // them differ.
    std::uint8_t first[ktSSLSocket::kDigestSize] = {1, 2, 3};
    std::uint8_t second[ktSSLSocket::kDigestSize] = {1, 2, 3};
    second[ktSSLSocket::kDigestSize - 1] = 9; // differs only in its last byte

    // AddAcceptedCertificate returns true only when it stores a new digest: null and a repeat give
    // false, and a digest differing in the last byte counts as new.
    EXPECT_FALSE(socket.AddAcceptedCertificate(nullptr));
    EXPECT_TRUE(socket.AddAcceptedCertificate(first));
    EXPECT_FALSE(socket.AddAcceptedCertificate(first));
    EXPECT_TRUE(socket.AddAcceptedCertificate(second));
    // Two entries, first and second; neither the null nor the repeat was stored.
    EXPECT_EQ(socket.m_AcceptedCertificates.size(), 2u);
}

// A server that answers in plain text: the handshake fails, Connect says so
// with its own text, and the socket never counts as connected.
TEST(ktSSLSocket, PlainTextServerIsAConnectFailureNotAConnection)
{
    // The peer sends a greeting unencrypted, so the client's handshake reads text that is not a
    // TLS record; the peer then waits in ReceiveAll.
    RawListener server;
    std::thread peer([&] {
        RawConnection connection = server.Accept();
        connection.Send("+OK plain POP3 server ready\r\n");
        connection.ReceiveAll();
    });

    ktSSLSocket socket;
    socket.m_nTimeout = 30;
    ASSERT_TRUE(socket.Create());
    std::string thrown;
    try {
        socket.Connect("127.0.0.1", server.Port());
    } catch (const ktException& e) {
        thrown = e.GetText();
    }
    // Only the fixed start of the text is compared; formatting with an empty argument gives that
    // start, so any detail after it may vary.
    EXPECT_TRUE(thrown.starts_with(FormatResourceString(TextId::HandshakeFailed, ""))) << thrown;
    EXPECT_FALSE(socket.m_bConnected);
    EXPECT_FALSE(socket.HasLine());
    // After the failed handshake, writing must throw rather than send over a session that never
    // started.
    EXPECT_THROW(socket.WriteLine("USER alice\r\n"), ktException);
    socket.Close();
    peer.join();
}

TEST(ktSSLSocket, UnusableHostNameIsRefusedBeforeConnecting)
{
    ktSSLSocket socket;
    ASSERT_TRUE(socket.Create());
    try {
        // The empty host must yield the TlsNotPrepared text, so no listener is set up on port 995.
        socket.Connect("", 995);
        ADD_FAILURE() << "no exception";
    } catch (const ktException& e) {
        EXPECT_TRUE(e.GetText().starts_with(FormatResourceString(TextId::TlsNotPrepared, ""))) << e.GetText();
    }
}

} // namespace

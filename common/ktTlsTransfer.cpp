/*
 * Translates TlsClient's status results into the plain socket's byte counts, where a count means
 * success, 0 means the peer ended and -1 means an error.
 */
#include "common/ktTlsTransfer.h"

int ReceiveOverTls(platform::TlsClient& tls, char* buffer, std::size_t length, bool& wouldBlock)
{
    std::size_t got = 0;
    const platform::TlsStatus status = tls.Read(buffer, length, got);
    // wouldBlock is set on every call, so a value left over from an earlier call never survives.
    wouldBlock = status == platform::TlsStatus::WouldBlock;
    switch (status) {
    case platform::TlsStatus::Done:
        return static_cast<int>(got);
    case platform::TlsStatus::Closed:
        return 0;
    case platform::TlsStatus::WouldBlock:
    case platform::TlsStatus::Failed:
        break;
    }
    return -1;
}

int SendOverTls(platform::TlsClient& tls, const char* data, std::size_t length, bool& wouldBlock)
{
    std::size_t sent = 0;
    const platform::TlsStatus status = tls.Write(data, length, sent);
    wouldBlock = status == platform::TlsStatus::WouldBlock;
    // A closed session on write gives -1 without wouldBlock, which the caller treats as a failure.
    return status == platform::TlsStatus::Done ? static_cast<int>(sent) : -1;
}

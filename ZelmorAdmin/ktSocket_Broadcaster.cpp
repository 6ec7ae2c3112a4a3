/*
 * Opens a UDP socket with read notifications and broadcasts kProbe. On each notification it reads
 * one datagram, filters the name with AnsweredHostName, and passes the name and the sender's
 * address to the owner.
 */
#include "ZelmorAdmin/ktSocket_Broadcaster.h"

#include "ZelmorAdmin/ServerList.h"

#include <string_view>
#include <sys/socket.h>
#include <vector>

namespace {

constexpr std::string_view kProbe = "shit";

} // namespace

ktSocket_Broadcaster::ktSocket_Broadcaster(AnswerHandler owner) : m_Owner(std::move(owner)) {}

bool ktSocket_Broadcaster::Open(unsigned port)
{
    return CreateBound(port, SOCK_DGRAM, platform::kNotifyRead, "");
}

bool ktSocket_Broadcaster::SendProbe(unsigned port, const std::string& address)
{
    // The probe counts as sent only when every one of its bytes went out.
    return SendTo(kProbe.data(), kProbe.size(), port, address) == static_cast<int>(kProbe.size());
}

void ktSocket_Broadcaster::OnReceive(int)
{
    // One receive buffer per thread, reused across notifications.
    thread_local std::vector<char> buffer(kReceiveChunk);
    std::string sender;
    unsigned port = 0;
    const int got = ReceiveFrom(buffer.data(), buffer.size(), sender, port);
    // An error or an empty datagram is dropped without telling the owner.
    if (got <= 0)
        return;
    if (const auto name = AnsweredHostName(std::string_view(buffer.data(), static_cast<std::size_t>(got))))
        m_Owner(*name, sender);
}

/*
 * Answers each discovery datagram with a broadcast of the host name. OnReceive reads the datagram
 * and filters it by interface. It then asks TakeAnswer for room in the current second and sends
 * the answer through the interface the request arrived on. WriteLine turns LF line ends into CR LF
 * for text sent on this socket.
 */
#include "ZelmorSrv/host/ktSocket_Answer_Broadcast.h"

#include "common/ktUtil.h"
#include "platform/eventloop/EventLoop.h"

#include <vector>

bool ktSocket_Answer_Broadcast::Open(unsigned port, unsigned interfaceIndex)
{
    m_nInterface = interfaceIndex;
    // Bound by name even for port 0, so that the port is taken now, not at the first answer.
    if (!CreateBound(port, SOCK_DGRAM, platform::kNotifyAll, kEveryAddress))
        return false;
    // The socket is marked open only once the bind worked.
    m_bClosed = false;
    return true;
}

unsigned ktSocket_Answer_Broadcast::Port() const
{
    std::string host;
    unsigned port = 0;
    return GetSockName(host, port) ? port : 0;
}

void ktSocket_Answer_Broadcast::OnReceive(int)
{
    // One buffer per thread, shared by every instance on that thread and allocated once.
    thread_local std::vector<char> buffer(kReceiveBuffer);
    std::string sender;
    unsigned senderPort = 0;
    unsigned arrivedOn = 0;
    const int got = ReceiveFromInterface(buffer.data(), buffer.size(), sender, senderPort, arrivedOn);
    if (got <= 0)
        return;
    if (m_nInterface != 0 && arrivedOn != m_nInterface)
        return;
    if (!TakeAnswer())
        return;
    const std::string host = GetLocalHostName();
    SendToInterface(host.data(), host.size(), m_nAnswerPort, kBroadcastAddress, arrivedOn);
}

bool ktSocket_Answer_Broadcast::TakeAnswer()
{
    constexpr platform::Millis kSecond = 1000;
    // Fixed one-second windows of the loop's clock: for example, ten answers at 5.2 s use up
    // second 5, and the next one fits at 6.0 s. m_nSecond starts at -1, so the first call opens a
    // window.
    const long long second = platform::EventLoop::ForThisThread().GetClock().Now() / kSecond;
    if (second != m_nSecond) {
        m_nSecond = second;
        m_nAnswersInSecond = 0;
    }
    if (m_nAnswersInSecond >= kAnswersPerSecond)
        return false;
    ++m_nAnswersInSecond;
    return true;
}

int ktSocket_Answer_Broadcast::WriteLine(const std::string& text)
{
    std::string line = text;
    // Examples: "ab\n" becomes "ab\r\n", while "ab\r\n" and "ab" stay as they are.
    if (line == "\n")
        line = "\r\n";
    else if (line.size() >= 2 && line.back() == '\n' && line[line.size() - 2] != '\r')
        line.insert(line.size() - 1, "\r");
    return Send(line.data(), line.size());
}

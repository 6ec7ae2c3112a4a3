#pragma once
// The discovery answer: every datagram that reaches UDP 22772 is answered
// with the machine's host name, broadcast to UDP 22774 (255.255.255.255)
// where administration programs listen. The answer carries nothing but the
// host name, without terminator.
//
// The socket binds to every address, so broadcasts arrive whatever the bind
// address of the administration listener; with an interface set (the one
// holding the configured internal address) only datagrams that arrived on it
// are answered. The answer leaves through the interface the request arrived
// on.
//
// Hostile input: any datagram from the network; its content is never looked
// at (the receive buffer is kReceiveBuffer bytes, the rest of a longer one is
// dropped by the kernel). A datagram is answered by one datagram of the host
// name, at most kAnswersPerSecond in all: a flood of requests is not turned
// into a flood of broadcasts; the requests past that are read and dropped.
//
// Threads: the service thread only.

#include "common/ktSocket.h"

#include <string>

class ktSocket_Answer_Broadcast : public ktSocket {
public:
    static constexpr std::size_t kReceiveBuffer = 100000;
    static constexpr unsigned kAnswerPort = 22774;
    static constexpr const char* kBroadcastAddress = "255.255.255.255";
    static constexpr const char* kEveryAddress = "0.0.0.0";
    static constexpr int kAnswersPerSecond = 10;

    // Opens the socket on `port` (0: any free one) of every address; `interfaceIndex` (0: any)
    // is the only interface whose datagrams are answered.
    bool Open(unsigned port, unsigned interfaceIndex);
    // The port the socket got; 0 when not open.
    unsigned Port() const;

    void OnReceive(int error) override;
    // "\n" becomes "\r\n"; a text of two or more characters ending in LF
    // without CR before it gets CR LF in place of that LF; sent in one piece.
    int WriteLine(const std::string& text) override;

    // Where the answer goes.
    unsigned m_nAnswerPort = kAnswerPort;

private:
    // Whether one more answer fits into the current second (the loop's clock).
    bool TakeAnswer();

    unsigned m_nInterface = 0;
    long long m_nSecond = -1;
    int m_nAnswersInSecond = 0;
};

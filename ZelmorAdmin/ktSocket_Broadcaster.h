#pragma once
// The administration program's discovery socket: UDP port 22774, where every
// service on the network answers a probe with its host name (a broadcast, so
// answers to other administration programs' probes arrive too). It sends the
// probe, the four bytes "shit" (the services do not look at them), to port
// 22772 at the limited broadcast address, and hands each usable answer with
// the address it came from to its owner.
//
// Hostile input: anyone on the network can send to the port. One datagram of
// at most kReceiveChunk bytes is read per notification; ServerList's
// AnsweredHostName decides which names are usable.
// Threads: the thread that created it.

#include "common/ktSocket.h"

#include <functional>
#include <string>

class ktSocket_Broadcaster : public ktSocket {
public:
    static constexpr unsigned kAnswerPort = 22774;
    static constexpr unsigned kProbePort = 22772;
    static constexpr const char* kLimitedBroadcast = "255.255.255.255";

    using AnswerHandler = std::function<void(const std::string& hostName, const std::string& address)>;

    explicit ktSocket_Broadcaster(AnswerHandler owner);

    // Opens the socket on `port` of every address; false when it cannot.
    bool Open(unsigned port = kAnswerPort);
    // Broadcasts the probe to `port`; false when it could not be sent.
    bool SendProbe(unsigned port = kProbePort, const std::string& address = kLimitedBroadcast);

    void OnReceive(int error) override;

private:
    AnswerHandler m_Owner;
};

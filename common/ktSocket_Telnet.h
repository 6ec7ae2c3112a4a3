#pragma once
// The administration program's end of an administration connection: passes
// every line the service sends straight to the log sink, so the live log
// shows at once, or, with forwarding off, queues it for ktSocket's ReadLine
// (the configuration exchange reads the service's replies that way).
//
// Lines end at a CR (the service's replies "OK\r" carry no LF); an LF right
// behind the CR stays with the line. A read of exactly "t" also calls the
// sink's Trigger with mode 0 and is then text like any other. Lines queued
// while forwarding was off stay queued when it is switched on again.
//
// Hostile input: everything the service sends. The text after the last CR
// is limited to kMaxPendingBytes; a service that exceeds it is disconnected.
//
// Threads: the thread that owns the socket, as ktSocket.

#include "common/ktSocket.h"

class ktSocket_Telnet : public ktSocket {
public:
    ktSocket_Telnet();

    void OnReceive(int error) override;

    // Forward lines to the sink (true) or queue them for ReadLine.
    bool m_bForwardLines = true;

private:
    void TakeLines();
};

#pragma once
// A DNS server on a loopback UDP port that takes queries and never answers,
// for the time-outs of look-ups.

#include "platform/files/Files.h"

#include <string>

class SilentDnsServer {
public:
    SilentDnsServer();
    unsigned Port() const { return port_; }
    // "127.0.0.1:port", as a resolver's server list takes it.
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    // Queries that have arrived (read off the socket, never answered).
    int Queries();

private:
    platform::UniqueFd fd_;
    unsigned port_ = 0;
    int queries_ = 0;
};

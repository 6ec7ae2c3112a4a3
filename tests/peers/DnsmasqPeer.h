#pragma once
// A dnsmasq of the test's own: a DNS server on a loopback port that answers
// only from the records the test gives it (no system configuration, no
// upstream servers, no hosts file) and answers "no such name" for every other
// name under the domain "test".

#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

#include <string>
#include <vector>

class DnsmasqPeer {
public:
    DnsmasqPeer() = default;
    ~DnsmasqPeer() { Stop(); }
    DnsmasqPeer(const DnsmasqPeer&) = delete;
    DnsmasqPeer& operator=(const DnsmasqPeer&) = delete;

    // Record options of dnsmasq, before Start: "--host-record=NAME,ADDR",
    // "--cname=ALIAS,TARGET", "--mx-host=DOMAIN,HOST,PREFERENCE".
    void Add(std::string option) { records_.push_back(std::move(option)); }

    // Starts dnsmasq; returns once it answers. Empty on success, else what failed.
    std::string Start();
    void Stop() { dnsmasq_.Stop(); }

    int Port() const { return port_; }
    // "127.0.0.1:port", as ZELMOR_DNS_SERVERS and DnsResolver::SetServers take it.
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    // Queries dnsmasq has logged.
    int Queries() const;
    // Queries dnsmasq has logged for exactly `name`.
    int QueriesFor(const std::string& name) const;

private:
    std::vector<std::string> records_;
    TempDir folder_;
    int port_ = 0;
    ChildProcess dnsmasq_;
};

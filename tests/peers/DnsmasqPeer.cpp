#include "tests/peers/DnsmasqPeer.h"

#include "tests/support/TestFiles.h"

#include <chrono>
#include <unistd.h>

namespace {

constexpr auto kStartLimit = std::chrono::seconds(10); // for dnsmasq to come up
constexpr std::string_view kQueryLogged = "query[";

} // namespace

std::string DnsmasqPeer::Start()
{
    port_ = PickFreeLoopbackPorts(1).front();
    std::vector<std::string> args = {
        "/usr/sbin/dnsmasq",
        "--keep-in-foreground",
        "--conf-file=/dev/null", // no system configuration
        "--no-resolv",           // no upstream servers
        "--no-hosts",            // not the machine's hosts file
        "--no-poll",
        "--pid-file=", // no pid file
        "--bind-interfaces",
        "--listen-address=127.0.0.1",
        "--port=" + std::to_string(port_),
        "--local=/test/", // other names under "test" do not exist
        "--log-queries",
        "--log-facility=-", // the log goes to our output file
    };
    // Started as root, dnsmasq gives up its rights: to an account that exists everywhere.
    if (geteuid() == 0) {
        args.emplace_back("--user=nobody");
        args.emplace_back("--group=nogroup");
    }
    args.insert(args.end(), records_.begin(), records_.end());
    dnsmasq_.Start(args, folder_ / "dnsmasq.out");
    if (WaitForLoopbackPorts({static_cast<std::uint16_t>(port_)}, kStartLimit, [&] { return dnsmasq_.Running(); }))
        return {};
    Stop();
    return "dnsmasq did not come up: " + TailOf(ReadTextFile(folder_ / "dnsmasq.out"));
}

namespace {

int Occurrences(const std::string& text, const std::string& part)
{
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

} // namespace

int DnsmasqPeer::Queries() const
{
    return Occurrences(ReadTextFile(folder_ / "dnsmasq.out"), std::string(kQueryLogged));
}

int DnsmasqPeer::QueriesFor(const std::string& name) const
{
    // Logged as "query[A] NAME from 127.0.0.1".
    return Occurrences(ReadTextFile(folder_ / "dnsmasq.out"), "] " + name + " from ");
}

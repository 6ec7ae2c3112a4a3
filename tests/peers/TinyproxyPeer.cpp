#include "tests/peers/TinyproxyPeer.h"

#include "tests/support/TestFiles.h"

#include <chrono>
#include <fstream>
#include <thread>
#include <utility>

namespace {

constexpr auto kStartLimit = std::chrono::seconds(10); // for tinyproxy to come up
// What tinyproxy logs (log level Connect) for every client connection it takes,
// and for one that closed without a request (our probe of the port).
constexpr std::string_view kConnectionLogged = "Connect (file descriptor";
constexpr std::string_view kClosedBeforeRequest = "closed socket before read";

int CountOf(const std::string& text, std::string_view what)
{
    int count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

} // namespace

TinyproxyPeer::TinyproxyPeer(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password))
{
}

TinyproxyPeer::~TinyproxyPeer()
{
    Stop();
}

std::string TinyproxyPeer::Start()
{
    const std::string conf = folder_ / "tinyproxy.conf";
    port_ = PickFreeLoopbackPorts(1).front();
    {
        std::ofstream out(conf, std::ios::trunc);
        out << "Port " << port_ << "\n"
            << "Listen 127.0.0.1\n"
            << "Timeout 60\n"
            << "LogFile \"" << (folder_ / "tinyproxy.log") << "\"\n"
            << "LogLevel Connect\n"
            << "MaxClients 10\n"
            << "Allow 127.0.0.1\n"
            << "BasicAuth " << user_ << " " << password_ << "\n"
            << "DisableViaHeader Yes\n";
        if (!out.flush())
            return "cannot write " + conf;
    }
    // "-d" keeps tinyproxy in the foreground as our child, so we can stop it.
    tinyproxy_.Start({"/usr/bin/tinyproxy", "-d", "-c", conf}, folder_ / "tinyproxy.out");
    const bool up =
        WaitForLoopbackPorts({static_cast<std::uint16_t>(port_)}, kStartLimit, [&] { return tinyproxy_.Running(); });
    // The probe of the port is a connection too: wait until it is logged, so
    // that it is not counted among the test's connections.
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (up && tinyproxy_.Running() && CountOf(Log(), kClosedBeforeRequest) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (up && tinyproxy_.Running() && CountOf(Log(), kClosedBeforeRequest) > 0) {
        startConnections_ = CountOf(Log(), kConnectionLogged);
        return {};
    }
    Stop();
    return "tinyproxy did not come up: " + TailOf(ReadTextFile(folder_ / "tinyproxy.out")) + TailOf(Log());
}

void TinyproxyPeer::Stop()
{
    tinyproxy_.Stop();
}

std::string TinyproxyPeer::Log() const
{
    return ReadTextFile(folder_ / "tinyproxy.log");
}

int TinyproxyPeer::Connections() const
{
    return CountOf(Log(), kConnectionLogged) - startConnections_;
}

/*
 * Sets up a network namespace for a test. The thread unshares its network namespace and runs the
 * ip tool once per step to bring up loopback and, optionally, to add and address the veth pairs.
 * It then writes sysctls so the pairs accept each other's traffic. Each function reports a failure
 * as a reason string, which is empty on success.
 */
#include "tests/support/NetworkNamespace.h"

#include "platform/files/Files.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

#include <fcntl.h>
#include <sched.h>
#include <thread>
#include <utility>
#include <vector>

namespace {

bool WriteSysctl(const std::string& path, const std::string& value)
{
    const platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    // Returns false when the file cannot be opened or written; the caller reads errno for the
    // reason.
    return fd.Valid() && platform::WriteAll(fd.Get(), value);
}

} // namespace

std::string EnterNetworkNamespace(bool withVethPairs)
{
    if (::unshare(CLONE_NEWNET) != 0)
        return "cannot make a network namespace: " + platform::ErrnoText();
    std::vector<std::vector<std::string>> commands = {{"ip", "link", "set", "lo", "up"}};
    if (withVethPairs) {
        const std::vector<std::vector<std::string>> pairs = {
            {"ip", "link", "add", "za0", "type", "veth", "peer", "name", "za1"},
            {"ip", "link", "add", "zb0", "type", "veth", "peer", "name", "zb1"},
            {"ip", "addr", "add", "10.77.1.1/24", "dev", "za0"},
            {"ip", "addr", "add", "10.77.1.2/24", "dev", "za1"},
            {"ip", "addr", "add", "10.77.2.1/24", "dev", "zb0"},
            {"ip", "addr", "add", "10.77.2.2/24", "dev", "zb1"},
            {"ip", "link", "set", "za0", "up"},
            {"ip", "link", "set", "za1", "up"},
            {"ip", "link", "set", "zb0", "up"},
            {"ip", "link", "set", "zb1", "up"},
            {"ip", "route", "add", "255.255.255.255/32", "dev", "za0"},
        };
        // The pair commands run after the loopback one, and in their listed order: devices are
        // made before they are addressed and brought up.
        commands.insert(commands.end(), pairs.begin(), pairs.end());
    }
    TempDir folder;
    for (const auto& command : commands) {
        try {
            // Every command writes to the same log file, which is truncated on each run, so
            // result.output holds that command's output alone; a failure to start becomes the
            // returned reason.
            const RunResult result = RunProgram(command, folder / "ip.log");
            if (result.exitCode != 0)
                return "cannot set up the namespace's interfaces: " + result.output;
        } catch (const std::exception& failure) {
            return failure.what();
        }
    }
    if (!withVethPairs)
        return {};
    // Datagrams between two interfaces of one namespace carry a local source
    // address, which the kernel drops unless told otherwise.
    for (const char* device : {"all", "za0", "za1", "zb0", "zb1"})
        for (const auto& [name, value] : {std::pair{"accept_local", "1"}, std::pair{"rp_filter", "0"}})
            if (!WriteSysctl(std::string("/proc/sys/net/ipv4/conf/") + device + "/" + name, value))
                return "cannot set " + std::string(name) + " on " + device + ": " + platform::ErrnoText();
    return {};
}

std::string InNetworkNamespace(const std::function<void()>& body, bool withVethPairs)
{
    std::string why;
    // A fresh thread enters the namespace, so the caller's thread stays in its own. body runs only
    // when setup gave no reason, and the join keeps the captured references valid.
    std::thread worker([&] {
        why = EnterNetworkNamespace(withVethPairs);
        if (why.empty())
            body();
    });
    worker.join();
    return why;
}

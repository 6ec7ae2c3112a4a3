#include "platform/dialup/Dialup.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace platform {
namespace {

std::string FromEnvironment(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

} // namespace

std::string PppdPath()
{
    return FromEnvironment("ZELMOR_PPPD", "/usr/sbin/pppd");
}

std::string PppPeersDir()
{
    return FromEnvironment("ZELMOR_PPP_PEERS", "/etc/ppp/peers");
}

bool DialupLayerInstalled()
{
    return access(PppdPath().c_str(), X_OK) == 0;
}

bool ListDialupEntries(std::vector<std::string>& names)
{
    names.clear();
    std::error_code error;
    std::filesystem::directory_iterator it(PppPeersDir(), error);
    if (error)
        return false;
    std::vector<std::string> found;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error)
            return false;
        std::string name = it->path().filename().string();
        if (name.starts_with(".") || !it->is_regular_file(error))
            continue;
        if (found.size() == kMaxDialupEntries)
            return false;
        found.push_back(std::move(name));
    }
    if (error)
        return false;
    std::sort(found.begin(), found.end());
    names = std::move(found);
    return true;
}

} // namespace platform

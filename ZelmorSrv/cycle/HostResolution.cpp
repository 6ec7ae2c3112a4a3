#include "ZelmorSrv/cycle/CMailCycle.h"

std::string CMailCycle::ResolveHost(const std::string& name)
{
    return name;
}
std::string CMailCycle::GetCachedAddress(const std::string& name) const
{
    return name;
}
void CMailCycle::CacheAddress(const std::string&, const std::string&) {}
void CMailCycle::SaveIpCache() {}
void CMailCycle::LoadIpCache() {}
void CMailCycle::ClearIpCache()
{
    m_HostCache.clear();
}

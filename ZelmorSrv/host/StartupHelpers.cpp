/*
 * Turns a caught exception into log text, and reads the DNS server list from the calling thread's
 * resolver.
 */
#include "ZelmorSrv/host/StartupHelpers.h"

#include "common/ktException.h"
#include "platform/dns/DnsResolver.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

std::string ExceptionToText(const std::exception& failure)
{
    if (dynamic_cast<const ktException*>(&failure) != nullptr)
        return failure.what();
    const char* const mangled = typeid(failure).name();
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer, which the unique_ptr frees; on failure (status not
    // 0 or a null result) the mangled name is used as it is.
    const std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                           &std::free);
    return std::string(status == 0 && name ? name.get() : mangled) + ": " + failure.what();
}

std::string GetNameServers()
{
    return platform::DnsResolver::ForThisThread().Servers();
}

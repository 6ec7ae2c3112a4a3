#include "message/AdMailboxCheck.h"

#include "platform/directory/Directory.h"

#include <cstddef>

namespace {

// Addresses of this length or longer are not looked up.
constexpr std::size_t kMaxAddressLength = 200;
// Longest object path ("LDAP://" and the naming context) and longest filter.
constexpr std::size_t kMaxPathLength = 259;
constexpr std::size_t kMaxFilterLength = 259;

constexpr char kPathPrefix[] = "LDAP://";

bool DirectoryHasMatch(const std::string& address, bool withMailbox)
{
    if (address.size() >= kMaxAddressLength)
        return true;

    // The address keeps its bytes (UTF-8 as LDAP expects) and is escaped, so it
    // can only ever be compared as a value.
    std::string filter = "(proxyAddresses=smtp:" + platform::EscapeFilterValue(address) + ")";
    if (withMailbox)
        filter = "(&" + filter + "(msExchMailboxGuid=*))";
    if (filter.size() > kMaxFilterLength)
        return true;

    auto directory = platform::DirectoryConnection::Open();
    if (!directory)
        return true;
    const auto namingContext = directory->ReadRootAttribute("defaultNamingContext");
    if (!namingContext || sizeof(kPathPrefix) - 1 + namingContext->size() > kMaxPathLength)
        return true;

    const auto found = directory->SearchSubtree(*namingContext, filter);
    return !found || *found == platform::DirectorySearchResult::Found;
}

} // namespace

bool AdAddressExists(const std::string& address)
{
    return DirectoryHasMatch(address, false);
}

bool AdMailboxExists(const std::string& address)
{
    return DirectoryHasMatch(address, true);
}

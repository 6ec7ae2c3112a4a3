#pragma once
// The machine's own IPv4 addresses, read from its network interfaces.

#include <string>
#include <vector>

namespace platform {

// The dotted IPv4 addresses of the interfaces that are up, in the order the
// kernel lists them; loopback interfaces are left out. Empty when the
// interfaces cannot be listed.
std::vector<std::string> ListIPv4InterfaceAddresses();

// The index of the network interface that holds the dotted IPv4 `address`;
// 0 when no interface holds it.
unsigned InterfaceIndexOfAddress(const std::string& address);

} // namespace platform

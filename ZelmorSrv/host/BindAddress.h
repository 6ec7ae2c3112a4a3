#pragma once
// The address settings of the service's own sockets (Internal_source_IP,
// External_source_IP): "Default", "Automatic" (either case) and "" mean any
// address; anything else names one.

#include <string>

// True when `choice` means any address.
bool IsAnyAddress(const std::string& choice);

// The address to bind for `choice`: "" for any address, else `choice`.
std::string BindAddressFor(const std::string& choice);

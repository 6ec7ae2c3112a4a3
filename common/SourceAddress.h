#pragma once
// How a source-address setting (External_source_IP, Internal_source_IP) reads:
// "" and "Default" mean any local address (the system chooses), "Automatic"
// the address found to work, both words in any case; anything else names the
// address itself. Every socket that binds for one of these settings reads it
// here, so the settings, the service and the HTTP client agree on it.

#include <string>
#include <string_view>

enum class SourceChoice { Any, Automatic, Address };
SourceChoice ReadSourceChoice(std::string_view setting);

// The local address a connection binds to for the source-address setting
// `setting`: "" for any, `automatic` for "Automatic", else the setting. Where
// nothing stands for "Automatic" (an empty `automatic`) it means any.
std::string SourceBindAddress(std::string_view setting, std::string_view automatic = {});

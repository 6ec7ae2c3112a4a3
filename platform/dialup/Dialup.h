#pragma once
// Dial-up connections. The phone-book entries are the pppd peers: every file
// in the peers folder (/etc/ppp/peers) names one entry. Without an executable
// pppd the dial-up layer counts as missing.
//
// For tests the locations can be moved: ZELMOR_PPPD names the pppd program
// and ZELMOR_PPP_PEERS the peers folder.
//
// Hostile input: the peers folder is the administrator's; entry names are
// returned as they are and never opened, and at most kMaxDialupEntries are listed.

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// More entries than this make the listing fail, as the phone book's fixed-size
// enumeration did.
inline constexpr std::size_t kMaxDialupEntries = 100;

std::string PppdPath();
std::string PppPeersDir();

// True when the pppd program is present and executable.
bool DialupLayerInstalled();

// Fills `names` (emptied first) with the entry names, sorted by their bytes;
// hidden files and anything that is not a regular file are skipped. False,
// with `names` empty, when the folder cannot be read or holds more than
// kMaxDialupEntries entries.
bool ListDialupEntries(std::vector<std::string>& names);

} // namespace platform

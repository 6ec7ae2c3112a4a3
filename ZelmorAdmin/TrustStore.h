#pragma once
// The service certificates the administrator trusts: one SHA-256 fingerprint
// per host, kept in a file of the user's own ("trusted-services" in
// $XDG_CONFIG_HOME/zelmor, else ~/.config/zelmor, ~ being HOME or else the
// user's home in the password database), one line per host: the
// host, a tab, the fingerprint. The file is written to a temporary name and
// renamed into place, mode 0600. Host names are compared without regard to case.
//
// Hostile input: the file may have been edited by hand. It is read up to
// kMaxFileBytes; a line without a tab is skipped.
// Threads: the GUI thread.

#include "platform/paths/Paths.h"

#include <cstddef>
#include <string>

class TrustStore {
public:
    static constexpr std::size_t kMaxFileBytes = 1024 * 1024;

    explicit TrustStore(std::string path);
    // The file in the user's configuration folder; fails, saying why, when
    // the user has no home folder.
    static platform::PathResult DefaultPath();

    // The fingerprint trusted for `host`; "" when none is.
    std::string Lookup(const std::string& host) const;
    // Trusts `fingerprint` for `host` from now on, replacing an earlier one.
    // False with `error` when the file could not be written.
    bool Remember(const std::string& host, const std::string& fingerprint, std::string& error);

private:
    std::string m_Path;
};

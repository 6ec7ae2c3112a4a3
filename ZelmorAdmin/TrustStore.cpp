/*
 * Keeps trusted fingerprints in a tab-separated file that is read again on every call, so the only
 * state between calls is the path. ReadLines parses the file, and Lookup returns the first line
 * whose host matches without regard to case. Remember rebuilds the whole text without that host's
 * old lines, appends the new pair, and replaces the file.
 */
#include "ZelmorAdmin/TrustStore.h"

#include "common/ktText.h"
#include "platform/files/Files.h"
#include "platform/paths/Paths.h"

#include <cstdlib>
#include <sstream>
#include <vector>

namespace {

struct Line {
    std::string host;
    std::string fingerprint;
};

std::vector<Line> ReadLines(const std::string& path)
{
    std::string text;
    std::vector<Line> lines;
    // When ReadWholeFile fails, the store reads as empty: Lookup finds nothing, and Remember
    // writes a file that holds only the new line.
    if (!platform::ReadWholeFile(path, text, TrustStore::kMaxFileBytes))
        return lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const std::size_t tab = line.find('\t');
        // A line with no tab or an empty host is skipped; for a line with several tabs, everything
        // after the first tab is its fingerprint.
        if (tab == std::string::npos || tab == 0)
            continue;
        lines.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    return lines;
}

} // namespace

TrustStore::TrustStore(std::string path) : m_Path(std::move(path)) {}

platform::PathResult TrustStore::DefaultPath()
{
    // A relative XDG_CONFIG_HOME is not used, as the XDG base directories say.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute XDG_CONFIG_HOME is used; an unset, empty or relative value falls back to
    // the home folder.
    if (config != nullptr && config[0] == '/')
        return std::string(config) + "/zelmor/trusted-services";
    platform::PathResult home = platform::UserHomeDir();
    if (!home)
        return home;
    return *home + "/.config/zelmor/trusted-services";
}

std::string TrustStore::Lookup(const std::string& host) const
{
    for (const Line& line : ReadLines(m_Path))
        if (EqualsNoCase(line.host, host))
            return line.fingerprint;
    return {};
}

bool TrustStore::Remember(const std::string& host, const std::string& fingerprint, std::string& error)
{
    // A tab or line break in either value would split or merge lines on the next read, so such
    // input is refused before anything is written.
    if (host.find_first_of("\t\r\n") != std::string::npos || fingerprint.find_first_of("\t\r\n") != std::string::npos) {
        error = "a host name or fingerprint holds a line break or tab";
        return false;
    }
    std::string text;
    // Every line for the same host, in any case, is dropped, so duplicates from hand edits
    // collapse into the single new line at the end.
    for (const Line& line : ReadLines(m_Path))
        if (!EqualsNoCase(line.host, host))
            text += line.host + "\t" + line.fingerprint + "\n";
    text += host + "\t" + fingerprint + "\n";
    const std::size_t slash = m_Path.rfind('/');
    // The folder is created with mode 0700 when it is missing; a path without a slash skips this
    // step.
    if (slash != std::string::npos && !platform::EnsureDir(m_Path.substr(0, slash), 0700)) {
        error = m_Path.substr(0, slash) + ": " + platform::ErrnoText();
        return false;
    }
    const platform::ReplaceResult written = platform::ReplaceFileAtomically(m_Path, text, 0600);
    if (!written) {
        error = m_Path + ": " + written.text;
        return false;
    }
    return true;
}

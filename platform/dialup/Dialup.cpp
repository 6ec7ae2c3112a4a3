/*
 * Drives pppd for dial-up: locations come from the environment with fixed fallbacks, entries are
 * the files of the peers folder, and active connections come from pppd's link pidfiles
 * cross-checked against live processes and interfaces. Dial builds pppd's argument list, hands it
 * the password through a pipe, and runs it through RunProgram. It then trusts only a pidfile
 * written since the dial began, opening a pidfd on the process it names to build the DialupLink.
 * LinkConnected and HangUp work only through that pidfd and the interface name, so no state is
 * kept between calls.
 */
#include "platform/dialup/Dialup.h"

#include "platform/process/Process.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <net/if.h>
#include <poll.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace platform {
namespace {

// The descriptor on which pppd's passwordfd plugin reads the password.
constexpr int kPasswordFd = 3;

// An unset or empty variable both give the fallback.
std::string FromEnvironment(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// What pppd's exit codes mean (its manual, EXIT STATUS).
std::string PppdExitText(int code)
{
    // Indexed by exit code; index 0 is success and never used. Code 8, for example, gives "pppd
    // ended with exit code 8 (the connect script failed)". A negative code or one past 19 gives
    // only the number.
    static constexpr const char* kTexts[] = {
        "",
        "a fatal error",
        "an error in the options",
        "not run by root",
        "no PPP support in the kernel",
        "ended by a signal",
        "the serial port could not be locked",
        "the serial port could not be opened",
        "the connect script failed",
        "the pty command could not be run",
        "the PPP negotiation failed",
        "the peer failed to authenticate itself",
        "the link was idle",
        "the connect time limit was reached",
        "callback was negotiated",
        "the peer is not responding",
        "the modem hung up",
        "a loopback was detected",
        "the init script failed",
        "the authentication to the peer failed",
    };
    std::string codeText = "pppd ended with exit code " + std::to_string(code);
    if (code > 0 && static_cast<std::size_t>(code) < std::size(kTexts))
        return codeText + " (" + kTexts[code] + ")";
    return codeText;
}

// At most this much of pppd's own last line goes into a failure's text.
constexpr std::size_t kMaxPppdLineBytes = 200;

// pppd says why it failed in its last line of output ("Connect script
// failed", an option error): that line, control characters made blanks, cut
// at kMaxPppdLineBytes; "" when it wrote nothing.
std::string LastPppdLine(const std::string& output)
{
    // Trailing blanks and line ends are skipped first. For "Connect script failed\n" the end is
    // the final 'd', no earlier '\n' exists, and the whole line is taken. Output of blanks only
    // gives "".
    const std::size_t end = output.find_last_not_of(" \t\r\n");
    if (end == std::string::npos)
        return {};
    const std::size_t lineStart = output.find_last_of('\n', end);
    const std::size_t begin = lineStart == std::string::npos ? 0 : lineStart + 1;
    std::string line = output.substr(begin, std::min(end + 1 - begin, kMaxPppdLineBytes));
    // Control characters become blanks so the line cannot break or colour the error text it joins.
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    return line;
}

// `reason` followed by what pppd said, when it said anything.
std::string WithPppdText(std::string reason, const std::string& output)
{
    if (const std::string said = LastPppdLine(output); !said.empty())
        reason += ": " + said;
    return reason;
}

bool ProcessLives(pid_t pid)
{
    // Signal 0 only probes: EPERM means the process exists but belongs to another user. A pid of 0
    // or less is refused, since kill would then address process groups.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

bool InterfaceUp(const std::string& name)
{
    // ifr_name holds IFNAMSIZ bytes including its terminator; the zeroed request supplies that
    // terminator after the memcpy.
    if (name.empty() || name.size() >= IFNAMSIZ)
        return false;
    // The datagram socket only serves as a handle for the flags ioctl.
    const UniqueFd probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!probe.Valid())
        return false;
    ifreq request{};
    std::memcpy(request.ifr_name, name.data(), name.size());
    if (::ioctl(probe.Get(), SIOCGIFFLAGS, &request) != 0)
        return false;
    const auto flags = static_cast<unsigned>(request.ifr_flags);
    // Both flags are needed: an interface that is up but not running carries no link.
    return (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0;
}

struct LinkPidfile {
    pid_t pid = 0;
    std::string interface;
};

// A pidfile of pppd: its process id, then (in link pidfiles) its interface.
bool ReadLinkPidfile(const std::string& path, LinkPidfile& out)
{
    std::string text;
    if (!ReadWholeFile(path, text, kMaxPidfileBytes))
        return false;
    const char* begin = text.data();
    const char* end = begin + text.size();
    // The process id must begin the file, with no leading blanks; zero or negative ids are
    // refused.
    const auto [next, error] = std::from_chars(begin, end, out.pid);
    if (error != std::errc() || out.pid <= 0)
        return false;
    // The interface is the second line, so "1234\nppp0\n" gives pid 1234 and interface "ppp0". A
    // file with only a pid leaves the interface empty, which InterfaceUp then rejects.
    const std::size_t lineEnd = text.find('\n', static_cast<std::size_t>(next - begin));
    if (lineEnd != std::string::npos) {
        const std::size_t stop = text.find('\n', lineEnd + 1);
        out.interface = text.substr(lineEnd + 1, stop == std::string::npos ? std::string::npos : stop - lineEnd - 1);
    }
    return true;
}

std::string LinkPidfilePath(const std::string& entry)
{
    // With the default run folder, entry "work" gives "/run/ppp-work.pid".
    return PppRunDir() + "/ppp-" + entry + ".pid";
}

// An entry may be dialled only when it is a plain file name listed in the peers folder.
bool KnownEntry(const std::string& entry)
{
    // Slashes and a leading dot are refused before listing, so "..", hidden files and paths never
    // reach pppd even if the listing were to match them.
    if (entry.empty() || entry.find('/') != std::string::npos || entry.starts_with("."))
        return false;
    std::vector<std::string> names;
    return ListDialupEntries(names) && std::find(names.begin(), names.end(), entry) != names.end();
}

// The password pipe could not be made or written.
DialupStatus PipeFailed(int error)
{
    return {DialupFailure::NotStarted, "pipe: " + ErrnoText(error), error};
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

std::string PppRunDir()
{
    return FromEnvironment("ZELMOR_PPP_RUN", "/run");
}

bool DialupLayerInstalled()
{
    // access checks with the real user and group ids.
    return access(PppdPath().c_str(), X_OK) == 0;
}

bool ListDialupEntries(std::vector<std::string>& names)
{
    names.clear();
    std::error_code error;
    // The error_code overloads keep the listing from throwing; every failure returns false
    // instead.
    std::filesystem::directory_iterator it(PppPeersDir(), error);
    if (error)
        return false;
    std::vector<std::string> found;
    // A failed increment is caught at the top of the next pass, or after the loop when it ended
    // the loop.
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error)
            return false;
        std::string name = it->path().filename().string();
        // Skipped files do not count toward kMaxDialupEntries.
        if (name.starts_with(".") || !it->is_regular_file(error))
            continue;
        // Reaching a 101st entry fails the whole listing, and `names` stays empty as cleared
        // above.
        if (found.size() == kMaxDialupEntries)
            return false;
        found.push_back(std::move(name));
    }
    if (error)
        return false;
    // std::string ordering compares bytes, so "B" sorts before "a".
    std::sort(found.begin(), found.end());
    names = std::move(found);
    return true;
}

std::vector<std::string> ListActiveConnections()
{
    std::vector<std::string> active;
    std::set<std::string> namedInterfaces;
    std::error_code error;
    std::filesystem::directory_iterator it(PppRunDir(), error);
    // Unlike ListDialupEntries this is best effort: a read error just ends the scan with what was
    // found so far.
    for (; !error && it != std::filesystem::directory_iterator() && active.size() < kMaxDialupEntries;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        // The length test ensures a non-empty name between "ppp-" and ".pid": "ppp-work.pid" (12
        // bytes) gives substr(4, 4), "work".
        if (!name.starts_with("ppp-") || !name.ends_with(".pid") || name.size() <= 8)
            continue;
        LinkPidfile link;
        if (!ReadLinkPidfile(it->path().string(), link) || !ProcessLives(link.pid) || !InterfaceUp(link.interface))
            continue;
        active.push_back(name.substr(4, name.size() - 8));
        // Remembered so the interface scan below does not list this link a second time under its
        // interface name.
        namedInterfaces.insert(link.interface);
    }
    // The array returned by if_nameindex ends with an entry whose index is 0; it is freed even
    // when the limit stops the scan early.
    if (struct if_nameindex* interfaces = ::if_nameindex()) {
        for (const struct if_nameindex* i = interfaces; i->if_index != 0 && active.size() < kMaxDialupEntries; ++i) {
            const std::string name = i->if_name;
            if (name.starts_with("ppp") && !namedInterfaces.contains(name) && InterfaceUp(name))
                active.push_back(name);
        }
        ::if_freenameindex(interfaces);
    }
    return active;
}

DialupStatus Dial(const DialRequest& request, DialupLink& link)
{
    // Emptied first, so every failure before pppd runs returns with no link.
    link.Forget();
    if (!KnownEntry(request.entry))
        return {DialupFailure::UnknownEntry, "no pppd peer \"" + request.entry + "\" in " + PppPeersDir()};
    std::vector<std::string> argv = {PppdPath(), "call", request.entry, "linkname", request.entry, "updetach"};
    if (!request.user.empty())
        argv.insert(argv.end(), {"user", request.user});
    RunOptions options;
    options.timeoutMs = request.timeoutMs;
    options.stopFd = request.stopFd;
    UniqueFd passwordRead;
    if (!request.password.empty()) {
        int pipeFds[2];
        // O_CLOEXEC keeps both ends out of unrelated children; the read end reaches pppd only
        // through options.descriptors, as kPasswordFd.
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            return PipeFailed(errno);
        passwordRead.Reset(pipeFds[0]);
        // passwordWrite goes out of scope at the end of this block, before pppd starts.
        const UniqueFd passwordWrite(pipeFds[1]);
        // The password is far shorter than a pipe's buffer: it is written whole now.
        if (const FileStatus written = WriteAll(passwordWrite.Get(), request.password); !written)
            return PipeFailed(written.error);
        argv.insert(argv.end(), {"plugin", "passwordfd.so", "passwordfd", std::to_string(kPasswordFd)});
        options.descriptors.push_back({passwordRead.Get(), kPasswordFd});
    }
    // A pidfile left behind by an earlier pppd may name a process that took
    // over its id: only a pidfile written by this dial counts.
    const std::time_t started = std::time(nullptr);
    const RunResult run = RunProgram(argv, options);
    // The parent's copy of the read end is released once pppd has run.
    passwordRead.Reset();

    LinkPidfile pidfile;
    const std::string pidfilePath = LinkPidfilePath(request.entry);
    struct stat written {};
    // Three checks in order: written since the dial began, parsed, and naming a living process.
    const bool running = ::stat(pidfilePath.c_str(), &written) == 0 && written.st_mtime >= started &&
                         ReadLinkPidfile(pidfilePath, pidfile) && ProcessLives(pidfile.pid);
    if (running) {
        // If the pidfd cannot be opened, `link` stays empty and the dial is reported as having no
        // link.
        UniqueFd pidfd = OpenPidfd(pidfile.pid);
        if (pidfd.Valid())
            link = DialupLink(std::move(pidfd), pidfile.pid, request.entry, pidfile.interface);
    }
    // Success needs both pppd's exit code 0 and a link; either alone falls through to a failure.
    if (run.Succeeded() && link.Dialled())
        return {};
    // On these failures `link` may still hold a running pppd, such as one that outlived a
    // time-out, so that the caller can hang it up.
    switch (run.failure.code) {
    case RunFailure::NotStarted:
        return {DialupFailure::NotStarted, run.failure.text, run.failure.error};
    case RunFailure::Stopped:
        return {DialupFailure::Stopped, "the dial was ended by a stop"};
    case RunFailure::TimedOut:
        return {DialupFailure::TimedOut,
                "pppd did not bring the link up within " + std::to_string((request.timeoutMs + 999) / 1000) + " s"};
    case RunFailure::None:
        break;
    }
    // A signal is checked before the exit code, which means nothing when pppd was killed.
    if (run.signal != 0)
        return {DialupFailure::NoLink, WithPppdText("pppd ended by signal " + std::to_string(run.signal), run.output)};
    if (run.exitCode != 0)
        return {DialupFailure::NoLink, WithPppdText(PppdExitText(run.exitCode), run.output)};
    // pppd exited 0, yet no fresh pidfile with a living process was found or its pidfd could not
    // be opened.
    return {DialupFailure::NoLink, "pppd reported the link up, but no running pppd is named in " + pidfilePath};
}

bool LinkConnected(const DialupLink& link)
{
    if (!link.Dialled())
        return false;
    // A pidfd turns readable when its process ends, so a zero-timeout poll returns 0 only while
    // pppd lives; a poll error also counts as not connected.
    pollfd ended{link.Pidfd(), POLLIN, 0};
    return ::poll(&ended, 1, 0) == 0 && InterfaceUp(link.Interface());
}

DialupStatus HangUp(DialupLink& link, int waitMs)
{
    if (!link.Dialled())
        return {DialupFailure::NotDialled, "no connection was dialled"};
    const pid_t pid = link.Pid();
    DialupStatus done;
    // ESRCH means pppd had already ended, which counts as hung up, so `done` stays a success.
    if (!SignalPidfd(link.Pidfd(), SIGTERM)) {
        if (const int error = errno; error != ESRCH)
            done = {DialupFailure::NotSignalled,
                    "pppd (process " + std::to_string(pid) + ") could not be signalled: " + ErrnoText(error), error};
    } else {
        pollfd ended{link.Pidfd(), POLLIN, 0};
        int ready = 0;
        // EINTR restarts the wait with the full `waitMs`; any other poll error is reported as a
        // time-out too.
        while ((ready = ::poll(&ended, 1, waitMs)) < 0 && errno == EINTR) {
        }
        if (ready <= 0)
            done = {DialupFailure::TimedOut,
                    "pppd (process " + std::to_string(pid) + ") did not end within " + std::to_string(waitMs) + " ms"};
    }
    // The link is emptied even on failure, so a later HangUp on it reports NotDialled.
    link.Forget();
    return done;
}

} // namespace platform

#pragma once
// Dial-up connections over pppd.
//
// The phone-book entries are the pppd peers: every file in the peers folder
// (/etc/ppp/peers) names one entry. Without an executable pppd the dial-up
// layer counts as missing.
//
// Dialling an entry runs `pppd call ENTRY linkname ENTRY updetach`, with
// `user NAME` when a user name is given; a password goes to pppd on a
// descriptor (its passwordfd plugin), never on the command line or into a
// file. With updetach pppd stays in the foreground until the link is up (exit
// code 0) or has failed (its exit code says why), so the dial blocks for as
// long as that takes: at most the given time-out, and never past the
// caller's stop. The link's pppd then writes its process id and interface to
// the link pidfile ppp-ENTRY.pid in the pppd run folder; the connection
// (DialupLink) holds a pidfd of that process, so a hang-up never signals a
// process that took over a reused id.
//
// Active connections are the links of pppd whose process lives and whose
// interface is up: each link pidfile names its entry; a ppp interface that is
// up without one counts as an active connection named after the interface.
//
// For tests the locations can be moved: ZELMOR_PPPD names the pppd program,
// ZELMOR_PPP_PEERS the peers folder and ZELMOR_PPP_RUN the folder of pppd's
// pidfiles (/run).
//
// Hostile input: the peers folder and the run folder are root's; an entry
// name is dialled only when it is a plain file name listed in the peers
// folder; pidfiles are read up to kMaxPidfileBytes; at most
// kMaxDialupEntries entries and connections are listed. The password is
// never logged or put into an error text.
//
// Threads: any; the calls keep no state between them.

#include "platform/Status.h"
#include "platform/files/Files.h"

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// More entries than this make the listing fail, as the phone book's fixed-size
// enumeration did.
inline constexpr std::size_t kMaxDialupEntries = 100;
inline constexpr std::size_t kMaxPidfileBytes = 256;
// How long a hang-up waits for pppd to end.
inline constexpr int kHangUpWaitMs = 10000;

std::string PppdPath();
std::string PppPeersDir();
std::string PppRunDir();

// True when the pppd program is present and executable.
bool DialupLayerInstalled();

// Fills `names` (emptied first) with the entry names, sorted by their bytes;
// hidden files and anything that is not a regular file are skipped. False,
// with `names` empty, when the folder cannot be read or holds more than
// kMaxDialupEntries entries.
bool ListDialupEntries(std::vector<std::string>& names);

// The names of the active connections (see above), at most kMaxDialupEntries.
std::vector<std::string> ListActiveConnections();

// A connection that this program dialled; empty when it dialled none.
class DialupLink {
public:
    DialupLink() = default;
    DialupLink(UniqueFd pidfd, pid_t pid, std::string entry, std::string interface)
        : m_Pidfd(std::move(pidfd)), m_Pid(pid), m_Entry(std::move(entry)), m_Interface(std::move(interface))
    {
    }

    bool Dialled() const { return m_Pidfd.Valid(); }
    pid_t Pid() const { return m_Pid; }
    const std::string& Entry() const { return m_Entry; }
    const std::string& Interface() const { return m_Interface; }
    int Pidfd() const { return m_Pidfd.Get(); }
    void Forget() { *this = DialupLink(); }

private:
    UniqueFd m_Pidfd;
    pid_t m_Pid = 0;
    std::string m_Entry;
    std::string m_Interface;
};

struct DialRequest {
    std::string entry;
    std::string user;
    std::string password;
    int timeoutMs = 0;
    // Readable when the dial must end at once (the caller stops): pppd then
    // gets SIGTERM and the dial fails. -1: none.
    int stopFd = -1;
};

// What kept a dial or a hang-up from succeeding.
enum class DialupFailure {
    None,
    UnknownEntry, // no pppd peer of that name
    NotStarted,   // pppd or its password pipe could not be started (errno)
    Stopped,      // the caller's stop ended the dial
    TimedOut,     // no link within the dial's time, or pppd did not end after a hang-up
    NoLink,       // pppd ended without a link (its exit code or signal says why)
    NotDialled,   // a hang-up without a dialled connection
    NotSignalled, // pppd could not be signalled (errno)
};
// A dial that ran out of time, was stopped or got no link may work later.
inline bool IsTemporary(DialupFailure failure)
{
    return failure == DialupFailure::Stopped || failure == DialupFailure::TimedOut || failure == DialupFailure::NoLink;
}
using DialupStatus = Status<DialupFailure>;

// Dials `request.entry`. Success with `link` set when pppd reported the link
// up. Otherwise the status says why (a pppd that ended on its own adds its
// last line of output); `link` is then set when a pppd process of
// the entry was left running, so that the caller can hang it up.
DialupStatus Dial(const DialRequest& request, DialupLink& link);

// The status of a dialled connection: its pppd lives and its interface is up.
bool LinkConnected(const DialupLink& link);

// Hangs up: SIGTERM to the link's pppd, then waits up to `waitMs` for it to
// end. `link` is emptied. A failure when pppd could not be signalled or did
// not end in time. A pppd that had ended already counts as hung up.
DialupStatus HangUp(DialupLink& link, int waitMs = kHangUpWaitMs);

} // namespace platform

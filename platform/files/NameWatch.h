#pragma once
// Tells, without looking the path up again, whether a path may have stopped
// naming the file that was opened through it: the file and the folders of the
// path are watched (inotify), and any rename or deletion of one of them, any
// change of the file's link count (a deletion, a file renamed over it) or of
// its attributes counts as a possible change. The caller then looks the path
// up as it would without the watch; while nothing happened, a lookup would
// find the same file, and a check costs one read of the watch instead of a
// walk of the whole path.
//
// Not seen: a symbolic link on the path pointed elsewhere, a file system
// mounted over a folder of the path. For a relative path only its own folders
// are watched: the working folder it starts from may move without changing
// what the path names.
//
// Where the watch cannot be set up (no inotify instance or watch left, or a
// folder of the path that may not be read), every check reports a possible
// change, so the caller looks the path up each time.
//
// Threads: one thread uses a watch at a time.

#include "platform/files/Files.h"

#include <string>

namespace platform {

class NameWatch {
public:
    // Watches `path` and its folders from now on, as they are named now; the
    // first check after it always reports a possible change, because the
    // path may have been switched between the caller's open and the watch.
    void Watch(const std::string& path);
    // Stops watching.
    void Clear();
    // True when the path may name another file than when watched (or when
    // nothing is watched). Reports each change once: after a check that found
    // nothing changed, the watch goes on as before.
    bool MayHaveChanged();

private:
    UniqueFd m_Watch;
    bool m_bFirstCheckDue = true; // no check since Watch
};

} // namespace platform

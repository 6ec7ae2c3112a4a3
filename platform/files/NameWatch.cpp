#include "platform/files/NameWatch.h"

#include <cerrno>
#include <filesystem>
#include <sys/inotify.h>
#include <unistd.h>

namespace platform {

namespace {

// What may change the file a name resolves to: the file renamed or deleted,
// its link count changed (unlinked, or another file renamed over it), and,
// always reported, a watch that ended or an event queue that overflowed.
constexpr std::uint32_t kFileEvents = IN_MOVE_SELF | IN_DELETE_SELF | IN_ATTRIB;
// A folder of the path renamed or deleted.
constexpr std::uint32_t kFolderEvents = IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;

} // namespace

void NameWatch::Watch(const std::string& path)
{
    Clear();
    UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!watch.Valid() || ::inotify_add_watch(watch.Get(), path.c_str(), kFileEvents) < 0)
        return;
    const std::filesystem::path file(path);
    for (std::filesystem::path folder = file.parent_path(); !folder.empty() && folder != folder.root_path();
         folder = folder.parent_path()) {
        if (::inotify_add_watch(watch.Get(), folder.c_str(), kFolderEvents) < 0)
            return;
    }
    m_Watch = std::move(watch);
    m_bFirstCheckDue = true;
}

void NameWatch::Clear()
{
    m_Watch.Reset();
}

bool NameWatch::MayHaveChanged()
{
    if (!m_Watch.Valid() || m_bFirstCheckDue) {
        m_bFirstCheckDue = false;
        return true;
    }
    bool changed = false;
    // Room for several events with names; the watched files carry none.
    alignas(inotify_event) char events[4096];
    for (;;) {
        const ssize_t got = ::read(m_Watch.Get(), events, sizeof events);
        if (got > 0) {
            changed = true;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            return changed;
        // A watch that cannot be read says nothing: look the path up from now on.
        Clear();
        return true;
    }
}

} // namespace platform

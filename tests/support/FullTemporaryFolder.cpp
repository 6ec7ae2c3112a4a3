/*
 * Gives a test a tmpfs with no free space: a private mount namespace, a small tmpfs on the folder
 * filled until writes fail, a bind of it over /dev/shm, and TMPDIR pointing at it. The constructor
 * stops at the first failed step and keeps the reason; the flags record which mounts succeeded, so
 * the destructor undoes only those and restores TMPDIR.
 */
#include "tests/support/FullTemporaryFolder.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

// Small, so that filling it is quick.
constexpr const char* kFolderOptions = "size=64k,mode=0755";

std::optional<std::string> Variable(const char* name)
{
    // Gives nullopt for an unset variable, so Restore can tell unset from set-to-empty and unset
    // it again.
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void Restore(const char* name, const std::optional<std::string>& value)
{
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

std::string Why(const char* what)
{
    // Reads errno, so it must be called straight after the failing call.
    return std::string(what) + ": " + std::strerror(errno);
}

void Fill(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const std::string block(4096, 'x');
    // Each loop runs until write fails for lack of space or returns 0.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    // The last bytes of a page.
    while (::write(fd, "x", 1) > 0) {
    }
    ::close(fd);
}

} // namespace

FullTemporaryFolder::FullTemporaryFolder(const std::string& folder) : m_Folder(folder)
{
    if (::geteuid() != 0) {
        m_Unavailable = "mounting a tmpfs needs root";
        return;
    }
    if (::unshare(CLONE_NEWNS) != 0) {
        m_Unavailable = Why("cannot make a mount namespace");
        return;
    }
    // A private mount table, so the mounts are seen by nobody else.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        m_Unavailable = Why("cannot make the mounts private");
        return;
    }
    std::filesystem::create_directories(folder);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, kFolderOptions) != 0) {
        m_Unavailable = Why("cannot mount a tmpfs");
        return;
    }
    // Set only after the tmpfs is mounted, so the destructor unmounts only a mount that exists; a
    // failed bind below leaves m_Unavailable empty.
    m_bMounted = true;
    Fill(folder + "/filler");
    m_bOverShm = ::mount(folder.c_str(), "/dev/shm", nullptr, MS_BIND, nullptr) == 0;
    m_OldTmpDir = Variable("TMPDIR");
    setenv("TMPDIR", folder.c_str(), 1);
}

FullTemporaryFolder::~FullTemporaryFolder()
{
    if (m_bOverShm)
        ::umount2("/dev/shm", MNT_DETACH);
    if (!m_bMounted)
        return;
    ::umount2(m_Folder.c_str(), MNT_DETACH);
    Restore("TMPDIR", m_OldTmpDir);
}

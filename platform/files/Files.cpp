#include "platform/files/Files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

// The step that failed, with errno as the failed call left it.
ReplaceResult FailedStep(FileStep step)
{
    const int error = errno;
    return {step, ErrnoText(error), error};
}

} // namespace

void UniqueFd::Reset(int fd)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

std::string ErrnoText()
{
    return ErrnoText(errno);
}

std::string ErrnoText(int error)
{
    return std::strerror(error);
}

bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool ReadWholeFile(const std::string& path, std::string& out, std::size_t limit)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid())
        return false;
    std::size_t total = 0;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        total += static_cast<std::size_t>(got);
        if (total > limit) {
            errno = EFBIG;
            return false;
        }
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

bool RenameNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    ::unlink(from.c_str());
    return true;
}

int StartWriteOut(const std::string& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Valid() && ::sync_file_range(fd.Get(), 0, 0, SYNC_FILE_RANGE_WRITE) == 0)
        return 0;
    return errno;
}

FileStatus SyncFiles(const std::vector<std::string>& paths, std::string& failed)
{
    // Flushes in flight at once; more rarely shortens the batch's commits.
    constexpr std::size_t kParallelSyncs = 8;
    std::atomic<std::size_t> next = 0;
    std::mutex lock;
    std::size_t firstFailed = paths.size();
    int error = 0;
    const auto work = [&] {
        for (std::size_t i = next++; i < paths.size(); i = next++) {
            UniqueFd fd(::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC));
            if (fd.Valid() && ::fsync(fd.Get()) == 0)
                continue;
            const int cause = errno;
            const std::lock_guard guard(lock);
            if (i < firstFailed) {
                firstFailed = i;
                error = cause;
            }
        }
    };
    std::vector<std::thread> helpers;
    const std::size_t threads = std::min(kParallelSyncs, paths.size());
    for (std::size_t t = 1; t < threads; ++t)
        helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers)
        helper.join();
    if (firstFailed == paths.size())
        return {};
    failed = paths[firstFailed];
    return {FileStep::Sync, ErrnoText(error), error};
}

ReplaceResult ReplaceFileAtomically(const std::string& path, std::string_view bytes, unsigned mode)
{
    return ReplaceFileAtomically(path, mode, [bytes](int fd) { return WriteAll(fd, bytes); });
}

ReplaceResult ReplaceFileAtomically(const std::string& path, unsigned mode, const std::function<bool(int fd)>& write)
{
    std::string temporary = path + ".XXXXXX";
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.Valid())
        return FailedStep(FileStep::Create);
    bool written = ::fchmod(fd.Get(), static_cast<mode_t>(mode)) == 0 && write(fd.Get()) && ::fsync(fd.Get()) == 0;
    if (::close(fd.Release()) != 0)
        written = false;
    if (!written) {
        ReplaceResult failed = FailedStep(FileStep::Write);
        ::unlink(temporary.c_str());
        return failed;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        ReplaceResult failed = FailedStep(FileStep::Rename);
        ::unlink(temporary.c_str());
        return failed;
    }
    // Make the rename itself durable.
    std::string folder = std::filesystem::path(path).parent_path().string();
    UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid())
        ::fsync(dir.Get());
    return {};
}

UniqueFd OpenUnnamedFile(const std::string& folder, unsigned mode)
{
    UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (fd.Valid())
        return fd;
    // File systems without unnamed files: a named one, unlinked at once.
    std::string name = folder + "/.zelmor-spill-XXXXXX";
    fd.Reset(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd.Valid())
        return fd;
    const int error = ::unlink(name.c_str()) == 0 && ::fchmod(fd.Get(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
    if (error != 0) {
        fd.Reset();
        errno = error;
    }
    return fd;
}

bool WriteAllAt(int fd, std::string_view data, std::uint64_t offset)
{
    while (!data.empty()) {
        const ssize_t written = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(written));
        offset += static_cast<std::uint64_t>(written);
    }
    return true;
}

bool ReadExactlyAt(int fd, std::uint64_t offset, std::size_t size, std::string& out)
{
    out.resize(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace platform

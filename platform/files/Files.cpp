/*
 * Descriptor and file helpers that report failures as a FileStatus naming the step, errno and its
 * text. The read and write loops retry EINTR and short transfers until done. ReplaceFileAtomically
 * writes a temporary beside the target and syncs it, renames it over the target, then syncs the
 * folder. RemoveReplaceLeftovers deletes temporaries a crash left behind. SyncFiles and
 * StartWriteOut make batches durable. OpenUnnamedFile gives spill files that vanish on close, and
 * SameBytes compares two descriptors from their current offsets.
 */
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

void UniqueFd::Reset(int fd)
{
    // A negative value means no descriptor, so resetting an empty holder closes nothing.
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

FileStatus FailedStep(FileStep step, int error)
{
    return {step, ErrnoText(error), error};
}

FileStatus FailedStep(FileStep step)
{
    return FailedStep(step, errno);
}

FileStatus WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        // write may take fewer bytes than asked, so the view is advanced by what was written and
        // the loop goes on.
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return FailedStep(FileStep::Write);
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// The result is appended to out, which is not cleared. When the limit is passed, the chunks read
// before stay in out and EFBIG is returned. For example, with a limit of 100 and a 150-byte file,
// the first read brings total to 150 and fails before that chunk is appended.
FileStatus ReadWholeFile(const std::string& path, std::string& out, std::size_t limit)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid())
        return FailedStep(FileStep::Open);
    std::size_t total = 0;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return FailedStep(FileStep::Read);
        if (got == 0)
            return {};
        total += static_cast<std::size_t>(got);
        if (total > limit)
            return FailedStep(FileStep::Read, EFBIG);
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

FileStatus RenameNoReplace(const std::string& from, const std::string& to)
{
    // RENAME_NOREPLACE refuses an existing target. EINVAL or ENOSYS mean the file system or kernel
    // lacks it, so link, which also refuses an existing target, is used instead. The later
    // unlink's result is not checked.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    if (errno != EINVAL && errno != ENOSYS)
        return FailedStep(FileStep::Rename);
    if (::link(from.c_str(), to.c_str()) != 0)
        return FailedStep(FileStep::Rename);
    ::unlink(from.c_str());
    return {};
}

FileStatus StartWriteOut(const std::string& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid())
        return FailedStep(FileStep::Open);
    return StartWriteOut(fd.Get());
}

FileStatus StartWriteOut(int fd)
{
    // Offset 0 with length 0 starts writeback of the whole file without waiting for it, so
    // durability still needs fsync.
    if (::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0)
        return FailedStep(FileStep::Sync);
    return {};
}

// The caller plus up to seven helper threads take indices from one atomic counter. The failure
// reported is the lowest failing index, not the first in time. With no paths, no helper starts,
// work returns at once, and the result is success.
FileStatus SyncFiles(const std::vector<std::string>& paths, std::string& failed)
{
    // Flushes in flight at once; more rarely shortens the batch's commits.
    constexpr std::size_t kParallelSyncs = 8;
    std::atomic<std::size_t> next = 0;
    std::mutex lock;
    std::size_t firstFailed = paths.size();
    int error = 0;
    const auto work = [&] {
        // The atomic post-increment hands each index to exactly one thread.
        for (std::size_t i = next++; i < paths.size(); i = next++) {
            UniqueFd fd(::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC));
            if (fd.Valid() && ::fsync(fd.Get()) == 0)
                continue;
            // errno is per thread, so it is copied before taking the lock. It comes from either
            // the open or the fsync.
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
    return FailedStep(FileStep::Sync, error);
}

ReplaceResult ReplaceFileAtomically(const std::string& path, std::string_view bytes, unsigned mode)
{
    return ReplaceFileAtomically(path, mode, [bytes](int fd) { return WriteAll(fd, bytes); });
}

ReplaceResult ReplaceFileAtomically(const std::string& path, unsigned mode,
                                    const std::function<FileStatus(int fd)>& write)
{
    // The temporary sits in the target's folder, so the rename stays within one file system.
    std::string temporary = path + ".XXXXXX";
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.Valid())
        return FailedStep(FileStep::Create);
    // mkostemp creates the file with mode 0600, so the requested mode is set before any byte is
    // written.
    ReplaceResult written =
        ::fchmod(fd.Get(), static_cast<mode_t>(mode)) == 0 ? write(fd.Get()) : FailedStep(FileStep::Write);
    if (written && ::fsync(fd.Get()) != 0)
        written = FailedStep(FileStep::Write);
    // Release takes the descriptor from UniqueFd, so it is closed once, here, and an error
    // reported by close still fails the write.
    if (::close(fd.Release()) != 0 && written)
        written = FailedStep(FileStep::Write);
    if (!written) {
        // The writer's text and errno are kept, but the step is always reported as Write.
        written.code = FileStep::Write; // whichever code the writer gave
        ::unlink(temporary.c_str());
        return written;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        ReplaceResult failed = FailedStep(FileStep::Rename);
        ::unlink(temporary.c_str());
        return failed;
    }
    // Make the rename itself durable.
    std::string folder = std::filesystem::path(path).parent_path().string();
    // For a bare file name, parent_path is empty, so the current folder is synced. A failed folder
    // sync does not change the success result.
    UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid())
        ::fsync(dir.Get());
    return {};
}

namespace {

// "NAME.XXXXXX" as mkostemp fills it in: six ASCII letters or digits.
constexpr std::size_t kTemporarySuffixLength = 6;

bool IsReplaceLeftover(std::string_view file, const std::vector<std::string>& names)
{
    // There must be room for at least one character of name, the dot and the six-character suffix.
    // For example, "queue.db.a1B2c3" splits into the base "queue.db" and the suffix "a1B2c3".
    if (file.size() <= kTemporarySuffixLength + 1)
        return false;
    const std::string_view base = file.substr(0, file.size() - kTemporarySuffixLength - 1);
    const std::string_view suffix = file.substr(base.size() + 1);
    return file[base.size()] == '.' && std::find(names.begin(), names.end(), base) != names.end() &&
           std::all_of(suffix.begin(), suffix.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
}

} // namespace

void RemoveReplaceLeftovers(const std::string& folder, const std::vector<std::string>& names)
{
    std::error_code error;
    // Iteration stops at the first error, so a missing folder removes nothing.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        // symlink_status does not follow links, so only regular files are removed, never a link's
        // target.
        if (IsReplaceLeftover(it->path().filename().string(), names) &&
            it->symlink_status(ignored).type() == std::filesystem::file_type::regular)
            std::filesystem::remove(it->path(), ignored);
    }
}

Result<UniqueFd, FileStep> OpenUnnamedFile(const std::string& folder, unsigned mode)
{
    // O_TMPFILE creates a file with no name in the folder, so it disappears when its last
    // descriptor closes.
    UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (fd.Valid())
        return fd;
    // File systems without unnamed files: a named one, unlinked at once.
    std::string name = folder + "/.zelmor-spill-XXXXXX";
    fd.Reset(::mkostemp(name.data(), O_CLOEXEC));
    // Unlinking right after creation leaves the same no-name file as O_TMPFILE. On failure,
    // UniqueFd closes the descriptor on return.
    if (!fd.Valid() || ::unlink(name.c_str()) != 0 || ::fchmod(fd.Get(), static_cast<mode_t>(mode)) != 0)
        return FailedStep(FileStep::Create);
    return fd;
}

FileStatus WriteAllAt(int fd, std::string_view data, std::uint64_t offset)
{
    while (!data.empty()) {
        // pwrite leaves the file offset alone, so the offset is advanced here by the bytes
        // written.
        const ssize_t written = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return FailedStep(FileStep::Write);
        data.remove_prefix(static_cast<std::size_t>(written));
        offset += static_cast<std::uint64_t>(written);
    }
    return {};
}

FileStatus ReadExactlyAt(int fd, std::uint64_t offset, std::size_t size, std::string& out)
{
    out.resize(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return FailedStep(FileStep::Read);
        // Reaching end of file before size bytes are read is an error. For example, asking for 10
        // bytes where 4 remain reads 4, then gets 0 and returns EIO.
        if (got == 0)
            return FailedStep(FileStep::Read, EIO);
        done += static_cast<std::size_t>(got);
    }
    return {};
}

namespace {

// Bytes compared per read.
constexpr std::size_t kCompareBlock = 64 * 1024;

// Reads up to `buffer.size()` bytes, as many as the file still has; -1 on an error.
ssize_t ReadFull(int fd, std::string& buffer)
{
    std::size_t done = 0;
    while (done < buffer.size()) {
        // Short reads are filled up until the block is full or the file ends, so both files are
        // compared in blocks of equal length.
        const ssize_t n = ::read(fd, buffer.data() + done, buffer.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

} // namespace

bool SameBytes(int first, int second)
{
    std::string a(kCompareBlock, '\0');
    std::string b(kCompareBlock, '\0');
    for (;;) {
        const ssize_t na = ReadFull(first, a);
        const ssize_t nb = ReadFull(second, b);
        // Different counts mean the files differ in length. Both reaching 0 together means every
        // block matched.
        if (na < 0 || nb < 0 || na != nb)
            return false;
        if (na == 0)
            return true;
        if (a.compare(0, static_cast<std::size_t>(na), b, 0, static_cast<std::size_t>(nb)) != 0)
            return false;
    }
}

} // namespace platform

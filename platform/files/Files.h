#pragma once
// Small file primitives shared by everything that keeps mail or state on disk:
// a descriptor owner, whole-buffer writes and reads, and the atomic replace
// (temporary name, flushed to disk, renamed into place) that every state file
// uses so a reader sees the old file or the new one, never half of either.

#include "platform/Status.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Move-only owner of a file descriptor; closes it when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset(int fd = -1);

private:
    int fd_ = -1;
};

// The text of errno (or of the given error number).
std::string ErrnoText();
std::string ErrnoText(int error);

// Which step of a file operation failed. None is temporary: the file
// system's answer (a file missing, a full disk, a folder not writable) stands
// until someone changes it.
//   Create  making a new file (the temporary of a replace, an unnamed file)
//   Open    opening an existing file
//   Read    reading a file (or the file ends, or is larger, than the caller allows)
//   Write   writing a file (or closing it after the write)
//   Rename  giving a file its name
//   Sync    flushing a file to disk, or starting to write it out
enum class FileStep { None, Create, Open, Read, Write, Rename, Sync };
inline bool IsTemporary(FileStep)
{
    return false;
}
// Which step failed, the reason (the text of its errno) and its errno. A
// success holds no text and costs no allocation.
using FileStatus = Status<FileStep>;
// The outcome of an atomic replace.
using ReplaceResult = FileStatus;

// The failure of `step` with errno `error`, or with errno as the failed call
// left it; for callers that make their own calls beside the primitives below.
FileStatus FailedStep(FileStep step, int error);
FileStatus FailedStep(FileStep step);

// Writes every byte, retrying after interruptions and short writes. A Write
// failure when the write fails.
FileStatus WriteAll(int fd, std::string_view data);

// Appends the whole file to `out`. An Open failure when it cannot be opened
// (ENOENT: there is none); a Read failure when it cannot be read, or when it
// is larger than `limit` bytes (EFBIG).
FileStatus ReadWholeFile(const std::string& path, std::string& out, std::size_t limit);

// Renames `from` to `to` only when no file is named `to` (renameat2 with
// RENAME_NOREPLACE; where the file system lacks it, a hard link and an
// unlink, so a crash in between leaves both names). A Rename failure when it
// fails: EEXIST when `to` is taken, which is then left as it is.
FileStatus RenameNoReplace(const std::string& from, const std::string& to);

// Starts writing the named file's data to disk (sync_file_range with
// SYNC_FILE_RANGE_WRITE) without waiting for it and without a journal commit:
// a later fsync then finds the data written. Makes nothing durable by itself.
// An Open failure when the file cannot be opened, a Sync failure when the
// write-out cannot be started.
FileStatus StartWriteOut(const std::string& path);
// The same for the open file `fd` (any access mode), for a caller that still
// holds a descriptor of it: a Sync failure when the write-out cannot be started.
FileStatus StartWriteOut(int fd);

// Flushes the named files to disk (fsync), several at once on worker threads:
// the file system then commits them together instead of one journal commit
// after another. Success when all were flushed; otherwise a Sync failure with
// the reason of the first file that could not be, which `failed` names.
FileStatus SyncFiles(const std::vector<std::string>& paths, std::string& failed);

// Replaces `path` with `bytes`: writes a temporary file beside it with `mode`,
// flushes it to disk, renames it over `path` and flushes the folder. On any
// failure the temporary file is removed and `path` is left as it was.
ReplaceResult ReplaceFileAtomically(const std::string& path, std::string_view bytes, unsigned mode);

// The same, with the content written by `write` to the temporary file's
// descriptor as it is made (a large file need not be held in memory whole);
// `write` returns the failure when it could not write, which the replace
// reports as a Write failure with the reason and errno `write` gave.
ReplaceResult ReplaceFileAtomically(const std::string& path, unsigned mode,
                                    const std::function<FileStatus(int fd)>& write);

// The temporary files that a replace killed mid-write leaves beside its
// target: in `folder`, regular files named one of `names` followed by "." and
// the six letters or digits mkstemp makes, and removes them. Only for a
// folder in which no running replace writes those names (the one program
// that owns them, at its start).
void RemoveReplaceLeftovers(const std::string& folder, const std::vector<std::string>& names);

// Opens a new file for reading and writing in `folder` that has no name, so
// it goes with its last descriptor (a crash leaves nothing behind): O_TMPFILE,
// or where the file system lacks it a file made by mkstemp and unlinked at
// once. A Create failure when neither works.
Result<UniqueFd, FileStep> OpenUnnamedFile(const std::string& folder, unsigned mode);

// Writes every byte at `offset` (pwrite), retrying after interruptions and
// short writes. A Write failure when the write fails.
FileStatus WriteAllAt(int fd, std::string_view data, std::uint64_t offset);

// Reads exactly `size` bytes at `offset` (pread) into `out`, replacing its
// content. A Read failure when the read fails or the file ends first (EIO).
FileStatus ReadExactlyAt(int fd, std::uint64_t offset, std::size_t size, std::string& out);

// True when the two open files hold the same bytes from their read
// positions to their ends (both are read that far); false when they differ
// or one cannot be read.
bool SameBytes(int first, int second);

} // namespace platform

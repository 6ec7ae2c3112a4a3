/*
 * Builds one-line log entries and appends them through a descriptor kept open between lines,
 * checked against the name by device and inode. It also moves the log to a dated name and trims
 * it. Append relies on O_APPEND and on the size taken before each write; TrimLogFile reads the
 * tail with pread and hands it to an atomic replace.
 */
#include "ZelmorSrv/host/LogFile.h"

#include "common/ktFormat.h"
#include "platform/files/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kReadBlock = 8192;

bool IsControl(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up count as ordinary, so UTF-8 text passes unchanged; only the C0 controls
    // and DEL are escaped.
    return byte < 0x20 || byte == 0x7f;
}

// Appends the control character `c` as it is shown in a log line.
void AppendVisibly(std::string& line, char c)
{
    switch (c) {
    case '\r':
        line += "\\r";
        break;
    case '\n':
        line += "\\n";
        break;
    case '\t':
        line += "\\t";
        break;
    default:
        // Any other control byte shows as two hex digits, e.g. ESC (0x1b) as \x1b.
        line += FormatString("\\x%02x", static_cast<unsigned char>(c));
        break;
    }
}

} // namespace

std::string MakeLogLine(std::string_view stamp, std::string_view text)
{
    // Only one line end is dropped: "a\n\n" becomes "a\n", whose remaining LF is then written
    // visibly as \n.
    if (text.ends_with("\r\n"))
        text.remove_suffix(2);
    else if (text.ends_with('\n'))
        text.remove_suffix(1);
    std::string line;
    line.reserve(stamp.size() + 2 + text.size() + 1);
    line.append(stamp);
    line += ": ";
    while (!text.empty()) {
        // Each run of ordinary bytes is copied in one append, then a single control byte is
        // escaped.
        const auto shown = std::find_if(text.begin(), text.end(), IsControl);
        line.append(text.begin(), shown);
        text.remove_prefix(static_cast<std::size_t>(shown - text.begin()));
        if (text.empty())
            break;
        AppendVisibly(line, text.front());
        text.remove_prefix(1);
    }
    return line;
}

bool LogFileAppender::Append(const std::string& path, std::string_view bytes)
{
    // The name is looked up only when the path differs or the watch reports a change. The file is
    // let go only when the name no longer leads to the same device and inode.
    if (m_Fd.Valid() && (path != m_Path || m_Watch.MayHaveChanged()) && !StillNamed(path))
        m_Fd.Reset();
    if (!m_Fd.Valid()) {
        // O_APPEND puts every write at the current end, even after another program truncated the
        // file.
        platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kLogFileMode));
        struct stat opened {};
        if (!fd.Valid() || ::fstat(fd.Get(), &opened) != 0)
            return false;
        m_Fd = std::move(fd);
        m_Path = path;
        m_Watch.Watch(path);
        m_Device = opened.st_dev;
        m_Inode = opened.st_ino;
    }
    // A line is written whole or not at all: a disk that fills in the
    // middle of it would leave a fragment that runs into the next line, so
    // the file is cut back to where the line began.
    struct stat before {};
    // The size before the write marks where the line begins; when it cannot be read, nothing is
    // written.
    const bool sized = ::fstat(m_Fd.Get(), &before) == 0;
    if (sized && platform::WriteAll(m_Fd.Get(), bytes))
        return true;
    if (sized) {
        // The cut-back's result is ignored: the file is closed either way, so the next line
        // reopens it by name.
        [[maybe_unused]] const int ignored = ::ftruncate(m_Fd.Get(), before.st_size);
    }
    m_Fd.Reset();
    return false;
}

bool LogFileAppender::StillNamed(const std::string& path) const
{
    struct stat named {};
    return path == m_Path && ::stat(path.c_str(), &named) == 0 && named.st_dev == m_Device && named.st_ino == m_Inode;
}

std::string DatedLogFileName(std::string_view date)
{
    std::string name = "ZelmorSrv";
    name.append(date);
    name += ".log";
    return name;
}

bool MoveToDatedLogFile(const std::string& folder, std::string_view date)
{
    const std::string from = folder + kLogFileName;
    const std::string to = folder + DatedLogFileName(date);
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

bool TrimLogFile(const std::string& path, long long limitKb, std::string& error)
{
    platform::UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.Valid()) {
        if (errno == ENOENT)
            return true;
        error = platform::ErrnoText();
        return false;
    }
    struct stat info {};
    if (::fstat(in.Get(), &info) != 0) {
        error = platform::ErrnoText();
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = platform::ErrnoText(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
        return false;
    }
    // E.g. limitKb 2 on a 5000-byte file gives a limit of 2048, so reading starts at 2952; a
    // negative limit counts as 0.
    const long long limit = limitKb < 0 ? 0 : limitKb * 1024;
    // Within its limit the log stays as it is: no read, no copy.
    if (info.st_size <= limit)
        return true;
    const long long start = info.st_size - limit;
    std::string kept;
    kept.reserve(static_cast<std::size_t>(info.st_size - start));
    char block[kReadBlock];
    long long offset = start;
    for (;;) {
        // Reading runs to the end of the file, so bytes appended meanwhile are kept too; EINTR is
        // retried.
        const ssize_t got = ::pread(in.Get(), block, sizeof block, offset);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            error = platform::ErrnoText();
            return false;
        }
        if (got == 0)
            break;
        kept.append(block, static_cast<std::size_t>(got));
        offset += got;
    }
    // Begin with a whole line: drop everything up to the first line end.
    const std::size_t lineEnd = kept.find('\n');
    // Without any LF in the tail, everything is dropped and the file becomes empty.
    kept.erase(0, lineEnd == std::string::npos ? kept.size() : lineEnd + 1);
    const auto replaced = platform::ReplaceFileAtomically(path, kept, kLogFileMode);
    if (!replaced) {
        error = replaced.text;
        return false;
    }
    return true;
}

#pragma once
// The service's log file "ZelmorSrv.log" in the program folder: the form of a
// log line, appending, the move to a dated file and the trim to a size.
//
// Other programs may read, move or trim the file between lines: each line is
// written to the file that bears the name at that moment (LogFileAppender).
// Only the service thread writes it.

#include "platform/files/Files.h"
#include "platform/files/NameWatch.h"

#include <ctime>
#include <string>
#include <string_view>
#include <sys/types.h>

inline constexpr const char* kLogFileName = "ZelmorSrv.log";
inline constexpr unsigned kLogFileMode = 0640;

// "<stamp>: <text>", the stamp being the line's time as LocalTimeTexts gives
// it, with one trailing "\n" or "\r\n" of the text dropped (no line end
// added; the string has room for one). A log line is always one line: a CR,
// LF or other control character inside the text (which may come from a peer
// or a setting) is written visibly instead, as "\r", "\n", "\t" or "\xNN",
// so no text can forge a line of its own.
std::string MakeLogLine(std::string_view stamp, std::string_view text);

// Appends to the log file. The file stays open from one line to the next,
// but before each line the appender makes sure that the name still names the
// open file: when it does not (moved away, deleted, or replaced by a trimmed
// copy), the open file is let go and the one at the name is opened, created
// when missing. A truncation in place needs nothing: every write goes to the
// end. So a line lands where a fresh open would have put it. The name is
// looked up again only when the watch of the file and its folders
// (platform::NameWatch) saw one of them change since the line before, so a
// line usually costs one read of the watch instead of a lookup of the whole
// path. Each line is written at once, with one write: a crash loses no line
// that was handed over. A line that cannot be written whole (a full disk) is
// not written at all: the file is cut back to where it began.
class LogFileAppender {
public:
    // Appends `bytes` to the file at `path`. False when it cannot be opened
    // or written (the next line tries again).
    bool Append(const std::string& path, std::string_view bytes);

private:
    // The open file still bears the name `path`.
    bool StillNamed(const std::string& path) const;

    std::string m_Path;
    platform::UniqueFd m_Fd;
    platform::NameWatch m_Watch; // of m_Path, while m_Fd is open
    dev_t m_Device = 0;
    ino_t m_Inode = 0;
};

// The name the log of `date` is moved to: "ZelmorSrv" + date + ".log".
std::string DatedLogFileName(std::string_view date);

// Moves ZelmorSrv.log in `folder` (ending with "/") to its dated name. An existing file of that
// name is never replaced: the move then fails and the log stays where it is.
bool MoveToDatedLogFile(const std::string& folder, std::string_view date);

// Keeps only about the last `limitKb` kilobytes of the text file at `path`,
// starting with a whole line; the file is replaced atomically (written beside
// it, flushed, renamed), so a failure leaves it as it was. A file within its
// limit, or missing, is left alone and counts as done. False with `error`
// when it fails (also when `path` is no regular file).
bool TrimLogFile(const std::string& path, long long limitKb, std::string& error);

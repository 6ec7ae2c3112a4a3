#pragma once
// The service's log file "ZelmorSrv.log" in the program folder: the form of a
// log line, appending, the move to a dated file and the trim to a size.
//
// The file is opened and closed for each line, so other programs may read,
// move or trim it between lines. Only the service thread writes it.

#include <ctime>
#include <string>
#include <string_view>

inline constexpr const char* kLogFileName = "ZelmorSrv.log";
inline constexpr unsigned kLogFileMode = 0640;

// "<time>: <text>", the time as LocalDateTimeText gives it, with one trailing
// "\n" or "\r\n" of the text dropped (no line end added). A log line is
// always one line: a CR, LF or other control character inside the text
// (which may come from a peer or a setting) is written visibly instead, as
// "\r", "\n", "\t" or "\xNN", so no text can forge a line of its own.
std::string MakeLogLine(std::time_t when, std::string_view text);

// Appends `bytes` to the file at `path`, creating it when missing. False when
// it cannot be opened or written.
bool AppendToLogFile(const std::string& path, std::string_view bytes);

// The name the log of `date` is moved to: "ZelmorSrv" + date + ".log".
std::string DatedLogFileName(std::string_view date);

// Moves ZelmorSrv.log in `folder` (ending with "/") to its dated name. An existing file of that
// name is never replaced: the move then fails and the log stays where it is.
bool MoveToDatedLogFile(const std::string& folder, std::string_view date);

// Keeps only about the last `limitKb` kilobytes of the text file at `path`,
// starting with a whole line; the file is replaced atomically (written beside
// it, flushed, renamed), so a failure leaves it as it was. A missing file is
// left alone and counts as done. False with `error` when it fails.
bool TrimLogFile(const std::string& path, long long limitKb, std::string& error);

#pragma once
// Import and export of one spam word list as a text file.
//
// Import: the file is read through the text reader, which takes a byte-order
// mark of UTF-8, UTF-16 little or big endian and gives UTF-8 (a file without
// a mark is taken as UTF-8). A line ends at CR, LF or CR LF; white space at
// both ends of a line is removed and lines that are then empty are left out.
// The entries come in file order. A file that cannot be read, or that holds
// more entries than a word list keeps (kWordListLimit), gives a message and
// no entries, so the caller keeps its list as it was.
//
// Export: each entry followed by CR LF, appended to the file (created when
// missing; what it holds already stays in front).
//
// Hostile input: the imported file may come from anywhere; its lines are
// only trimmed and kept as text, and a file larger than kMaxImportSize bytes
// is refused before it is read.
//
// Threads: any; the texts come from the string table.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The largest word-list file that is imported.
inline constexpr std::uintmax_t kMaxImportSize = 16U * 1024U * 1024U;

// Reads the entries of the file at `path` into `entries` (replaced only on
// success). Returns the message of a failure; nothing on success.
std::optional<std::string> ImportWordList(const std::string& path, std::vector<std::string>& entries);

// Appends every entry with CR LF to the file at `path`. Returns the message
// of a failure; nothing on success.
std::optional<std::string> ExportWordList(const std::string& path, const std::vector<std::string>& entries);

#pragma once
// What keeps the antivirus engine from looking into a zip archive fully,
// beyond what unpacking it shows (ArchiveReader.h). A zip is read from its
// end (the directory) by some programs and from its start (the local
// headers) by others, so the two must tell the same:
//   - a directory that does not parse (the end record cut off, a damaged
//     entry): "Zelmor.Unscannable.BrokenZip";
//   - local headers, read one after another from where the directory says
//     the zip begins, that name other members than the directory, in any
//     order (a member hidden from the directory, two zips one after the
//     other), or that cannot be read so: "Zelmor.Unscannable.ZipDirectory";
//   - bytes before the zip or after its end record that hold another
//     archive: "Zelmor.Unscannable.HiddenArchive". Other bytes there (a
//     self-extractor's program, a comment) are scanned as the zip's own.
// Only headers are read for this, never a member's data.
//
// Threads: safe on several threads at once.

#include <string>
#include <string_view>

namespace platform {

inline constexpr const char* kBrokenZipName = "Zelmor.Unscannable.BrokenZip";
inline constexpr const char* kZipDirectoryName = "Zelmor.Unscannable.ZipDirectory";
inline constexpr const char* kHiddenArchiveName = "Zelmor.Unscannable.HiddenArchive";

// The name of the first finding above in `zip`; empty when there is none.
std::string ZipNotLookedInto(std::string_view zip);

} // namespace platform

#pragma once
// What keeps the antivirus engine from looking into a zip archive fully, as
// the archive's central directory shows it (read with libzip; no member is
// unpacked, so a small zip of a huge member costs no more than a small one):
//   - a directory that does not parse (the end record cut off, a damaged
//     entry): the engine then unpacks nothing and says nothing;
//   - an encrypted member: the engine cannot read it;
//   - a member packed by a method the engine does not unpack (LZMA, XZ,
//     Zstandard, PPMd, ...): it scans the packed bytes and finds nothing;
//   - a member larger than the engine unpacks (`maxMemberSize`): the engine
//     cuts it there and looks no further.
// The engine calls this for every zip it meets (see AntivirusEngine.cpp),
// nested ones and mail attachments included.
//
// Threads: safe on several threads at once.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The names of the findings, as the engine names them where it has a name.
inline constexpr const char* kBrokenZipName = "Zelmor.Unscannable.BrokenZip";
inline constexpr const char* kEncryptedZipName = "Heuristics.Encrypted.Zip";
inline constexpr const char* kUnpackableZipName = "Zelmor.Unscannable.ZipMethod";
inline constexpr const char* kFileSizeExceededName = "Heuristics.Limits.Exceeded.MaxFileSize";

// The name of the directory's first finding above; empty when the engine can
// look into every member of `zip`.
std::string ZipNotLookedInto(std::string_view zip, std::uint64_t maxMemberSize);

} // namespace platform

#pragma once
// The state files of the mail cycle (queue, downloaded-UID and sent records,
// address cache) on disk: an archive (common/ktArchive.h) written to a
// temporary name, flushed and renamed into place, so a crash leaves the old
// file or the new one, never half of either.
//
// Integrity: the writer ends every file with a trailer, kChecksumMark and the
// CRC-32 (4 bytes, little-endian) of all bytes before the trailer. The reader
// checks it and strips it; a file whose trailer does not match gives no
// archive (ChecksumFailed), so one flipped bit is never read as a good record.
// A file that does not end with the mark was written before the trailer
// existed and is read as it always was (older programs read the newer files
// too: they stop after their records and never look at the trailer).
//
// Hostile input: a state file may be damaged or cut short; it is read whole up
// to kMaxStateFileBytes (or a smaller limit of its own) and every field is
// checked by the archive.

#include "common/ktArchive.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

inline constexpr std::size_t kMaxStateFileBytes = std::size_t{1} << 30;
// Opens the trailer of a state file and the check of a journal record: eight
// bytes 0xFF, which begin a text of 4 GiB in the archive layout, so no older
// record begins with them, and which no text the service writes holds.
inline constexpr std::string_view kChecksumMark{"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8};

// The CRC-32 of `bytes`.
std::uint32_t Crc32(std::string_view bytes);
// The four bytes of a CRC-32 as they are stored (little-endian).
std::string Crc32Bytes(std::uint32_t crc);

// Replaces the file `name` with the archive's bytes; false when it could not.
bool WriteStateFile(const std::string& name, const ktArchive& archive);

// Replaces the file `name` with the fields that `write` puts into an archive,
// handed to the file in blocks as they come, so that a large file is never
// held in memory whole; false when it could not (a ktException thrown by
// `write` included: the old file then stays).
bool WriteStateFile(const std::string& name, const std::function<void(ktArchive&)>& write);

// Why a state file gave no archive.
enum class StateFileFault {
    None,
    Missing,        // there is no such file (a fresh installation): not an error
    Unreadable,     // it could not be opened or read, or it is too large
    ChecksumFailed, // its bytes are not those written: damaged
};

struct StateFileContent {
    std::optional<ktArchive> archive; // set when the file was read
    StateFileFault fault = StateFileFault::None;
    int error = 0; // the errno of a Missing or Unreadable file
};

// A loading archive over the file `name`, read up to `maxBytes`; nothing, and
// why, when it cannot be read.
StateFileContent ReadStateFile(const std::string& name, std::size_t maxBytes = kMaxStateFileBytes);

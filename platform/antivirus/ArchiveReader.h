#pragma once
// Archives and compressed files opened in memory with libarchive, for the
// antivirus engine (AntivirusEngine.cpp): each member's bytes are handed to
// the caller, who scans them as files of their own. Nothing is written to
// disk, and the names inside an archive are never used for anything.
//
// Formats: zip (every method libarchive has: stored, deflate, bzip2, LZMA,
// XZ, PPMd, ...), 7z, RAR (4 and 5), tar, cpio, ar, cab, iso9660, lha and
// xar, each also behind a compressor; a single compressed stream (gzip,
// bzip2, xz, lzma, lzip, zstd, lz4, compress) is an archive of one member,
// the unpacked stream. Only what libarchive reads itself is opened: a
// compressor it would hand to an outside program is left out, so no mail
// ever reaches a program. Formats that name files of the local disk
// (mtree) are never read.
//
// What cannot be opened fully is "not looked into", under the name of why:
//   - an encrypted member ("Heuristics.Encrypted.Zip", ....RAR, ....7Zip,
//     ....Archive);
//   - a member whose data libarchive cannot unpack (a coder it lacks,
//     damaged data): "Zelmor.Unscannable.Member";
//   - headers that stop parsing within the archive:
//     "Zelmor.Unscannable.BrokenArchive";
//   - a member larger than the budget's member size:
//     "Heuristics.Limits.Exceeded.MaxFileSize"; more unpacked bytes, more
//     members or more time than the budget has left: ...MaxScanSize,
//     ...MaxFiles, ...MaxScanTime (the engine's names for its limits).
//
// Threads: safe on several threads at once (each call has its own reader).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr const char* kUnreadableMemberName = "Zelmor.Unscannable.Member";
inline constexpr const char* kBrokenArchiveName = "Zelmor.Unscannable.BrokenArchive";
inline constexpr const char* kFileSizeExceededName = "Heuristics.Limits.Exceeded.MaxFileSize";
inline constexpr const char* kScanSizeExceededName = "Heuristics.Limits.Exceeded.MaxScanSize";
inline constexpr const char* kFilesExceededName = "Heuristics.Limits.Exceeded.MaxFiles";
inline constexpr const char* kScanTimeExceededName = "Heuristics.Limits.Exceeded.MaxScanTime";
inline constexpr const char* kRecursionExceededName = "Heuristics.Limits.Exceeded.MaxRecursion";

// What one scan may still unpack; each member taken out is charged here.
struct UnpackBudget {
    std::uint64_t maxMemberSize = 0;
    std::uint64_t bytesLeft = 0;
    unsigned membersLeft = 0;
    std::chrono::steady_clock::time_point deadline{};
};

struct UnpackOutcome {
    enum class Kind {
        NotAnArchive,  // neither an archive nor a compressed stream
        Unpacked,      // every member was handed over
        NotLookedInto, // `name` says why
        Stopped,       // the caller stopped it
    };
    Kind kind = Kind::NotAnArchive;
    std::string name;
    bool zip = false; // the archive is a zip
};

// Called with the bytes of each member; false stops the unpacking.
using MemberHandler = std::function<bool(std::string_view member)>;

// Unpacks `bytes` member by member, handing each to `handle`, charging
// `budget`.
UnpackOutcome UnpackArchive(std::string_view bytes, UnpackBudget& budget, const MemberHandler& handle);

// True when `bytes` opens as an archive or compressed stream (nothing is
// unpacked).
bool IsArchive(std::string_view bytes);

// The names of the members of the zip `zip`, in order, as its central
// directory lists them (`fromDirectory`) or as its local headers follow one
// another from its first byte; nothing when they cannot be listed so.
std::optional<std::vector<std::string>> ZipMemberNames(std::string_view zip, bool fromDirectory);

} // namespace platform

#pragma once
// The state files of the mail cycle (queue, downloaded-UID and sent records,
// address cache) on disk: an archive (common/ktArchive.h) written to a
// temporary name, flushed and renamed into place, so a crash leaves the old
// file or the new one, never half of either.
//
// Hostile input: a state file may be damaged or cut short; it is read whole up
// to kMaxStateFileBytes and every field is checked by the archive.

#include "common/ktArchive.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

inline constexpr std::size_t kMaxStateFileBytes = std::size_t{1} << 30;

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
    Missing,    // there is no such file (a fresh installation): not an error
    Unreadable, // it could not be opened or read, or it is too large
};

struct StateFileContent {
    std::optional<ktArchive> archive; // set when the file was read
    StateFileFault fault = StateFileFault::None;
};

// A loading archive over the file `name`; nothing, and why, when it cannot be read.
StateFileContent ReadStateFile(const std::string& name);

#pragma once
// Classification of what an administration client sends once it has logged
// in: the one-letter triggers, the chunk fetch "dNNNx", the upload commands
// "u997", "u998", "u999" and the chunk upload "uNNN" + chunk + checksum
// (optionally CR). Everything else is text.
//
// The input is what the connection holds: the bytes of one read, joined with
// a command's beginning that an earlier read left incomplete. A command split
// over two reads is thus still recognised: a prefix of a fixed-length command
// ("d", "d99", "u0") is incomplete, and so is a chunk upload until its CR, or,
// while it is no longer than a chunk of kConfigChunkSize and its checksum,
// until its checksum matches. A longer chunk is whole only at its CR: it
// spans several reads, and a part of it may happen to end in a matching
// checksum. Once the connection has waited long enough for the rest, it asks
// again with `final` set, and the bytes count as they stand.
//
// Hostile input: every byte comes from the client. An index that is not
// three digits is BadIndex, never a number; an incomplete command is at most
// kMaxHeldBytes long.

#include "config/class_with_saveload_config.h"

#include <cstddef>
#include <string>
#include <string_view>

enum class ViewerCommandKind {
    Incomplete,  // the beginning of a command; wait for the rest
    Trigger,     // "t" (mode 0) or "v" (mode 1)
    Ignore,      // "l"
    Export,      // d999: export into the chunks
    Count,       // d998: the number of chunks
    Fetch,       // dNNN: chunk NNN
    EmptyChunks, // u997
    CheckChunks, // u998
    Import,      // u999
    Store,       // uNNN: `body` is the chunk with its checksum, CR removed
    BadIndex,    // a d or u command whose index is not three digits
    BadChunk,    // a chunk upload that cannot be whole: longer than a chunk, or a long one without its CR
    Text,        // anything else
};

struct ViewerCommand {
    ViewerCommandKind kind = ViewerCommandKind::Text;
    int index = 0;    // the chunk index, or the trigger mode
    std::string body; // Store only
};

// The chunk indices that are commands.
inline constexpr int kIndexEmpty = 997;
inline constexpr int kIndexCount = 998;
inline constexpr int kIndexAll = 999;
// The longest chunk upload body that is whole without a CR: a chunk of
// kConfigChunkSize bytes and three checksum digits.
inline constexpr std::size_t kMaxShortChunkBody = kConfigChunkSize + 3;
// The longest chunk upload body: a chunk of kLargeConfigChunkSize bytes and
// three checksum digits.
inline constexpr std::size_t kMaxChunkBody = kLargeConfigChunkSize + 3;
// The longest incomplete command: "u", three digits, a chunk body, its CR.
inline constexpr std::size_t kMaxHeldBytes = 4 + kMaxChunkBody + 1;

// Classifies `input`. Without the configuration interface only the triggers
// are commands. `final`: no more bytes will be waited for.
ViewerCommand ClassifyViewerInput(std::string_view input, bool configurationPresent, bool final);

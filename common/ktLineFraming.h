#pragma once
// Framing of a received byte stream into CR LF lines.
//
// Only the pair CR LF ends a line. A lone CR or a lone LF is a byte of its
// line like any other: a mail's text cannot make a line end where its server
// did not send CR LF (a CR before "." CR LF must not read as the end of the
// mail).
//
// Hostile input: the bytes come from a network peer. The text kept while it
// waits for its line end is limited to kMaxPendingBytes.

#include "common/ktLineQueue.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The most text kept after the last complete line (4 MiB).
inline constexpr std::size_t kMaxPendingBytes = 4 * 1024 * 1024;

// Appends `received` to `pending`, with every NUL byte turned into a blank, and
// moves each complete line, CR LF included, to the end of `lines` (a b c CR d
// e f CR LF gives the one line "abc\rdef\r\n"). Text after the last CR LF
// stays in `pending`. Returns false when that text is longer than `maxPending`.
bool FrameReceivedLines(std::string& pending, std::string_view received, std::vector<std::string>& lines,
                        std::size_t maxPending = kMaxPendingBytes);
// The same, appending the lines to a line socket's queue.
bool FrameReceivedLines(std::string& pending, std::string_view received, ktLineQueue& lines,
                        std::size_t maxPending = kMaxPendingBytes);

// How many lines FrameReceivedLines would move to `lines` for the same
// arguments, without making them.
std::size_t CountReceivedLines(const std::string& pending, std::string_view received);

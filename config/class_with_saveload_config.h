#pragma once
// The seam between the administration connection and the settings: the
// connection moves the configuration text one numbered chunk at a time and
// keeps the chunks here; the two operations export the settings into the
// chunks and import them from the chunks.
//
// Hostile input: uploaded chunks come from the administration connection; an
// index is written only as the connection grows the array, and an import only
// joins the elements (JoinConfigChunks), it never interprets a chunk alone.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Chunk numbers travel as three digits, and 997 to 999 are commands: a text
// travels in at most kMaxConfigChunks chunks. A text that fits travels in
// chunks of kConfigChunkSize, which every release of both programs takes; a
// longer one in chunks of kLargeConfigChunkSize.
inline constexpr std::size_t kConfigChunkSize = 200;
inline constexpr std::size_t kLargeConfigChunkSize = 16 * 1024;
inline constexpr std::size_t kMaxConfigChunks = 997;
// The longest configuration text that can be exchanged; the settings check
// (SettingsCheck.h) keeps every configuration within it.
inline constexpr std::size_t kMaxConfigText = kMaxConfigChunks * kLargeConfigChunkSize;

class class_with_saveload_config {
public:
    virtual ~class_with_saveload_config() = default;

    // Fills m_Chunks with the chunks of the configuration text to be fetched.
    virtual void SaveConfigToChunks() = 0;
    // Joins m_Chunks and applies the text now or after the running mail cycle.
    virtual void LoadConfigFromChunks() = 0;

    // Element i is chunk i of one text. An element that no upload filled is
    // empty, which marks a chunk that never arrived.
    std::vector<std::string> m_Chunks;
};

// `text` cut into chunks of kConfigChunkSize bytes, or of
// kLargeConfigChunkSize when it is longer than kMaxConfigChunks of those;
// the last chunk is 1 to that size long; no chunk for an empty text.
std::vector<std::string> CutConfigIntoChunks(std::string_view text);

// The chunks joined in order, or nothing when one of them is empty (a chunk
// that never arrived spoils the whole text).
std::optional<std::string> JoinConfigChunks(const std::vector<std::string>& chunks);

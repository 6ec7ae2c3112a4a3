/*
 * Cuts a configuration text into chunks for transfer and joins received chunks back into one text,
 * refusing any set that has a hole.
 */
#include "config/class_with_saveload_config.h"

std::vector<std::string> CutConfigIntoChunks(std::string_view text)
{
    // Example: a 300000-byte text is longer than 997 * 200 = 199400 bytes, so it is cut into
    // 16384-byte chunks, 19 of them.
    const std::size_t size =
        text.size() <= kMaxConfigChunks * kConfigChunkSize ? kConfigChunkSize : kLargeConfigChunkSize;
    std::vector<std::string> chunks;
    for (std::size_t pos = 0; pos < text.size(); pos += size)
        chunks.emplace_back(text.substr(pos, size));
    return chunks;
}

std::optional<std::string> JoinConfigChunks(const std::vector<std::string>& chunks)
{
    std::string text;
    for (const std::string& chunk : chunks) {
        // An empty element marks a chunk that never arrived, so the whole join is refused.
        if (chunk.empty())
            return std::nullopt;
        text += chunk;
    }
    return text;
}

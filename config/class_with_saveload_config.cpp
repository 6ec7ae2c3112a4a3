#include "config/class_with_saveload_config.h"

std::vector<std::string> CutConfigIntoChunks(std::string_view text)
{
    std::vector<std::string> chunks;
    for (std::size_t pos = 0; pos < text.size(); pos += kConfigChunkSize)
        chunks.emplace_back(text.substr(pos, kConfigChunkSize));
    return chunks;
}

std::optional<std::string> JoinConfigChunks(const std::vector<std::string>& chunks)
{
    std::string text;
    for (const std::string& chunk : chunks) {
        if (chunk.empty())
            return std::nullopt;
        text += chunk;
    }
    return text;
}

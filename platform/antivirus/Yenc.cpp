#include "platform/antivirus/Yenc.h"

namespace platform {

namespace {

constexpr std::string_view kBegin = "=ybegin ";

// The line of `text` at `at` without its line end; `at` moves past it.
std::string_view NextLine(std::string_view text, std::size_t& at)
{
    const std::size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? text.size() : end + 1;
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return line;
}

// Appends the bytes of one encoded line: each character is its byte plus
// 42, and '=' escapes the next one, which is then plus 64 more.
void DecodeLine(std::string_view line, std::string& bytes)
{
    for (std::size_t i = 0; i < line.size(); ++i) {
        auto c = static_cast<unsigned char>(line[i]);
        if (c == '=' && i + 1 < line.size())
            c = static_cast<unsigned char>(static_cast<unsigned char>(line[++i]) - 64);
        bytes += static_cast<char>(static_cast<unsigned char>(c - 42));
    }
}

} // namespace

std::vector<std::string> YencParts(std::string_view text)
{
    std::vector<std::string> parts;
    if (text.find(kBegin) == std::string_view::npos)
        return parts;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::string_view line = NextLine(text, at);
        if (!line.starts_with(kBegin))
            continue;
        std::string& bytes = parts.emplace_back();
        while (at < text.size()) {
            const std::string_view encoded = NextLine(text, at);
            if (encoded.starts_with("=yend"))
                break;
            if (!encoded.starts_with("=ypart "))
                DecodeLine(encoded, bytes);
        }
    }
    return parts;
}

} // namespace platform

#pragma once
// Shared by the fuzz targets: a check that stops the run with a message when an
// invariant breaks, a reader that takes option bytes off the front of an
// input before the rest is handed to the parser, and the cutting of an input
// into sections (several files, or several messages of a client).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

[[noreturn]] inline void FuzzCheckFailed(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
    std::abort();
}

// Aborts (a finding for the fuzzer, a failure for the seed replay) when false.
#define FUZZ_CHECK(condition) ((condition) ? void(0) : FuzzCheckFailed(#condition, __FILE__, __LINE__))

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : m_Rest(reinterpret_cast<const char*>(data), size) {}

    // The next byte, 0 when the input is used up.
    std::uint8_t TakeByte()
    {
        if (m_Rest.empty())
            return 0;
        const auto byte = static_cast<std::uint8_t>(m_Rest.front());
        m_Rest.remove_prefix(1);
        return byte;
    }

    // Everything not taken yet.
    std::string_view Rest() const { return m_Rest; }

private:
    std::string_view m_Rest;
};

// Splits `text` into pieces whose sizes follow from `seed` (1 to 32 bytes,
// varying from piece to piece) and hands each to `take`; stops early when
// `take` returns false.
template <typename Take> void ForEachPiece(std::string_view text, std::uint8_t seed, Take take)
{
    std::uint32_t state = seed | 0x100u;
    while (!text.empty()) {
        state = state * 1103515245u + 12345u;
        const std::size_t size = std::min<std::size_t>(text.size(), 1 + (state >> 16) % 32);
        if (!take(text.substr(0, size)))
            return;
        text.remove_prefix(size);
    }
}

// What separates the sections of an input.
inline constexpr std::string_view kSectionEnd{"\0FZ\0", 4};

// `input` cut at each kSectionEnd: the sections in order, empty ones kept.
inline std::vector<std::string_view> SplitSections(std::string_view input)
{
    std::vector<std::string_view> sections;
    for (;;) {
        const std::size_t end = input.find(kSectionEnd);
        sections.push_back(input.substr(0, end));
        if (end == std::string_view::npos)
            return sections;
        input.remove_prefix(end + kSectionEnd.size());
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

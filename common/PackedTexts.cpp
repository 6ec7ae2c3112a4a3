/*
 * Packs texts into blocks that are allocated once and never resized. A 64-bit mark holds the block
 * number and the end offset of a text. Text reads the bytes between two consecutive marks.
 * MoveBack and KeepUpTo compact the kept texts forward in place and release the blocks left empty.
 * AddBlock is the only allocation, and it rejects blocks whose offsets would not fit in 32 bits.
 */
#include "common/PackedTexts.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

constexpr unsigned kOffsetBits = 32;
constexpr std::uint64_t kOffsetMask = (std::uint64_t{1} << kOffsetBits) - 1;
// A block's texts end within the low 32 bits of a mark.
constexpr std::size_t kMaxBlockBytes = std::numeric_limits<std::uint32_t>::max();

// For example, block 2 with an end of 500 gives (2 << 32) | 500.
PackedTexts::Mark MarkOf(std::size_t block, std::size_t end)
{
    return (static_cast<PackedTexts::Mark>(block) << kOffsetBits) | end;
}

} // namespace

// Each block keeps its capacity in the copy, so the marks of the original stay valid in it; only
// the used bytes are copied.
PackedTexts::PackedTexts(const PackedTexts& other)
{
    m_Blocks.reserve(other.m_Blocks.size());
    for (const Block& block : other.m_Blocks) {
        AddBlock(block.capacity);
        std::memcpy(m_Blocks.back().bytes.get(), block.bytes.get(), block.used);
        m_Blocks.back().used = block.used;
    }
}

PackedTexts& PackedTexts::operator=(const PackedTexts& other)
{
    // The full copy is built before the old blocks go, so a failed allocation leaves this object
    // unchanged.
    if (this != &other)
        *this = PackedTexts(other);
    return *this;
}

PackedTexts::Mark PackedTexts::Append(std::string_view text)
{
    if (m_Blocks.empty() || m_Blocks.back().capacity - m_Blocks.back().used < text.size()) {
        // Block sizes double from 1024 up to 65536. A text of 100000 bytes gets a block of exactly
        // 100000, and the block after it goes back to 65536.
        const std::size_t next = m_Blocks.empty() ? kFirstBlock : std::min(m_Blocks.back().capacity * 2, kBlock);
        AddBlock(std::max(next, text.size()));
    }
    Block& block = m_Blocks.back();
    // An empty text still returns a mark, and it equals the previous mark, so its view is empty.
    if (!text.empty())
        std::memcpy(block.bytes.get() + block.used, text.data(), text.size());
    block.used += text.size();
    return MarkOf(m_Blocks.size() - 1, block.used);
}

std::string_view PackedTexts::Text(Mark before, Mark end) const
{
    const std::size_t block = end >> kOffsetBits;
    // A text never spans blocks. If `before` lies in an earlier block, the text starts at offset 0
    // of its own block; for example, before (0,1000) and end (1,30) give bytes 0 to 30 of block 1.
    const std::size_t begin = (before >> kOffsetBits) == block ? before & kOffsetMask : 0;
    return {m_Blocks.at(block).bytes.get() + begin, (end & kOffsetMask) - begin};
}

PackedTexts::Mark PackedTexts::MoveBack(Mark at, Mark before, Mark end)
{
    const std::string_view text = Text(before, end);
    std::size_t block = at >> kOffsetBits;
    std::size_t offset = at & kOffsetMask;
    // The text fits where it is to go, or in a later block: at the latest at
    // the front of its own block, which lies at or after `at`.
    while (m_Blocks[block].capacity - offset < text.size()) {
        // The rest of the block passed over is marked unused, just as Append leaves a rest that a
        // text cannot fit into.
        m_Blocks[block].used = offset;
        ++block;
        offset = 0;
    }
    if (!text.empty())
        std::memmove(m_Blocks[block].bytes.get() + offset, text.data(), text.size());
    m_Blocks[block].used = offset + text.size();
    return MarkOf(block, offset + text.size());
}

void PackedTexts::KeepUpTo(Mark last)
{
    if (m_Blocks.empty())
        return;
    const std::size_t block = last >> kOffsetBits;
    // With `last` at kStart, block 0 stays allocated but holds nothing.
    m_Blocks[block].used = last & kOffsetMask;
    m_Blocks.resize(block + 1);
}

void PackedTexts::Reserve(std::size_t bytes)
{
    if (!m_Blocks.empty() && m_Blocks.back().capacity - m_Blocks.back().used >= bytes)
        return;
    // A request for 0 bytes adds nothing. Otherwise the new block holds exactly `bytes`, and
    // Append fills it because it is now the last block.
    if (bytes > 0)
        AddBlock(bytes);
}

void PackedTexts::AddBlock(std::size_t capacity)
{
    // The check comes before the allocation, so an oversized text throws std::length_error and
    // leaves the blocks as they were.
    if (capacity > kMaxBlockBytes)
        throw std::length_error("text too long for a record list");
    m_Blocks.push_back(Block{std::make_unique_for_overwrite<char[]>(capacity), capacity, 0});
}

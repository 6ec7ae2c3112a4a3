#pragma once
// The texts of a list of records, stored end to end in blocks that never
// move once allocated: appending a text never copies what is stored, so a
// list that grows to hundreds of thousands of records takes its texts' bytes
// and at most one block more, never twice its need, and never its need three
// times over for a moment (as a single block would while it is copied into
// a larger one).
//
// A text lies whole in one block; when it does not fit in what is left of
// the current block, that rest stays unused and a new block begins. Blocks
// grow from kFirstBlock to kBlock bytes; a text larger than that gets a block
// of its own. The list keeps, per record, the Mark that Append returned: the
// text of a record is what lies between the mark of the record before it
// (kStart for the first) and its own.
//
// Threads: the owner's only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

class PackedTexts {
public:
    // Where a text ends: the number of its block (high 32 bits) and its end in
    // that block (low 32 bits).
    using Mark = std::uint64_t;
    // The mark before the first text.
    static constexpr Mark kStart = 0;
    static constexpr std::size_t kFirstBlock = 1024;
    static constexpr std::size_t kBlock = 64 * 1024;

    PackedTexts() = default;
    PackedTexts(const PackedTexts& other);
    PackedTexts& operator=(const PackedTexts& other);
    PackedTexts(PackedTexts&& other) noexcept = default;
    PackedTexts& operator=(PackedTexts&& other) noexcept = default;
    ~PackedTexts() = default;

    // Stores `text` after the texts before; returns its mark.
    Mark Append(std::string_view text);
    // The text that ends at `end`, appended right after the one that ends at
    // `before` (kStart for the first text).
    std::string_view Text(Mark before, Mark end) const;
    // Makes room for texts of `bytes` bytes in all, to come next: a load that
    // knows them gets one block that holds them all.
    void Reserve(std::size_t bytes);
    // Drops every text and gives the blocks back.
    void clear() { m_Blocks.clear(); }

private:
    struct Block {
        std::unique_ptr<char[]> bytes;
        std::size_t capacity = 0;
        std::size_t used = 0;
    };
    void AddBlock(std::size_t capacity);

    std::vector<Block> m_Blocks;
};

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

    // Drops the texts of the records whose `keep` is false, in place, without
    // a second copy of those kept: `records` are the owner's records in the
    // order of their texts, and `endOf(record)` the Mark of a record's text,
    // as a reference. The records kept move to the front of `records` with
    // the new marks of their texts, which follow each other as before, and
    // `records` is cut to them; blocks no longer used are given back, and so
    // is the room of `records` when more than half of it is spare.
    template <class Record, class EndOf>
    void KeepOnly(const std::vector<bool>& keep, std::vector<Record>& records, const EndOf& endOf)
    {
        Mark at = kStart;
        Mark before = kStart;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < records.size(); ++i) {
            const Mark end = endOf(records[i]);
            if (keep[i]) {
                records[kept] = records[i];
                at = MoveBack(at, before, end);
                endOf(records[kept]) = at;
                ++kept;
            }
            before = end;
        }
        KeepUpTo(at);
        records.resize(kept);
        if (records.capacity() / 2 > kept)
            records.shrink_to_fit();
    }

private:
    struct Block {
        std::unique_ptr<char[]> bytes;
        std::size_t capacity = 0;
        std::size_t used = 0;
    };
    void AddBlock(std::size_t capacity);
    // Moves the text between `before` and `end` to follow `at` (the new end
    // of the text kept before it; kStart for the first); returns its new end.
    // Texts are moved in order, each to a place at or before its own.
    Mark MoveBack(Mark at, Mark before, Mark end);
    // Drops what lies after `last`, the end of the last text kept.
    void KeepUpTo(Mark last);

    std::vector<Block> m_Blocks;
};

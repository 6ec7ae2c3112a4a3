#pragma once
// A look-up by text key for a list of numbered records, for lists that may
// hold millions of them: the index keeps only record numbers (4 bytes a
// slot, two to four slots a key, open addressing with linear probing), never
// a copy of a key; the list hands over a function that gives the key of a
// record number. Each key is indexed once, under the first record number
// added with it (as a search from the front would find it), so records with
// equal keys cost no longer probes. A removal of records renumbers them: the
// list then builds a new index (Rebuild).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

class PositionIndex {
public:
    // Makes room for `count` keys in all.
    template <class KeyOf> void Reserve(std::size_t count, const KeyOf& keyOf)
    {
        count = std::max(count, m_nUsed);
        if (count * 2 < m_Slots.size())
            return;
        std::vector<std::uint32_t> old(count * 2 + 1, kEmpty);
        old.swap(m_Slots);
        for (const std::uint32_t position : old) {
            if (position != kEmpty)
                m_Slots[FreeSlot(keyOf(position))] = position;
        }
    }

    // Indexes record `position` under `key`, unless an earlier record holds that key.
    template <class KeyOf> void Add(std::string_view key, std::uint32_t position, const KeyOf& keyOf)
    {
        if (Find(key, keyOf))
            return;
        if ((m_nUsed + 1) * 2 > m_Slots.size())
            Reserve(std::max<std::size_t>(m_nUsed * 2, kFirstCount), keyOf);
        m_Slots[FreeSlot(key)] = position;
        ++m_nUsed;
    }

    // Forgets every key and indexes the records 0 to `count` - 1 anew (after
    // a removal, which renumbers them).
    template <class KeyOf> void Rebuild(std::size_t count, const KeyOf& keyOf)
    {
        *this = PositionIndex();
        Reserve(count, keyOf);
        for (std::size_t i = 0; i < count; ++i)
            Add(keyOf(static_cast<std::uint32_t>(i)), static_cast<std::uint32_t>(i), keyOf);
    }

    // The first record indexed under `key`; nothing when none.
    template <class KeyOf> std::optional<std::uint32_t> Find(std::string_view key, const KeyOf& keyOf) const
    {
        if (m_Slots.empty())
            return std::nullopt;
        for (std::size_t slot = SlotOf(key); m_Slots[slot] != kEmpty; slot = Next(slot)) {
            if (keyOf(m_Slots[slot]) == key)
                return m_Slots[slot];
        }
        return std::nullopt;
    }

private:
    static constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();
    static constexpr std::size_t kFirstCount = 16;

    std::size_t SlotOf(std::string_view key) const { return std::hash<std::string_view>{}(key) % m_Slots.size(); }
    std::size_t Next(std::size_t slot) const { return slot + 1 == m_Slots.size() ? 0 : slot + 1; }
    std::size_t FreeSlot(std::string_view key) const
    {
        std::size_t slot = SlotOf(key);
        while (m_Slots[slot] != kEmpty)
            slot = Next(slot);
        return slot;
    }

    std::vector<std::uint32_t> m_Slots; // kEmpty or a record number
    std::size_t m_nUsed = 0;            // keys indexed
};

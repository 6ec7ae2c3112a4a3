#pragma once
// The list operations of the pages and dialogs on the lists they own: add
// entries within the list's limit (config/ListLimits.h), take entries out,
// move one a place up or down. Positions are list positions, as
// the list boxes carry them in their item data; a position outside the list
// changes nothing.
//
// Threads: whoever owns the list.

#include "config/ListLimits.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

template <class T> bool IsListPosition(const std::vector<T>& list, int position)
{
    return position >= 0 && static_cast<std::size_t>(position) < list.size();
}

// Appends `entries` unless the list would then hold more than `limit`
// allows: then nothing is added and the refusal naming the limit comes back.
template <class T>
std::optional<std::string> AppendListEntries(std::vector<T>& list, std::vector<T> entries, const ListLimit& limit)
{
    if (std::optional<std::string> refused = RefuseAddition(limit, list.size() + entries.size()))
        return refused;
    list.insert(list.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
    return std::nullopt;
}

template <class T> std::optional<std::string> AppendListEntry(std::vector<T>& list, T entry, const ListLimit& limit)
{
    std::vector<T> entries;
    entries.push_back(std::move(entry));
    return AppendListEntries(list, std::move(entries), limit);
}

// Takes the entry at `position` out; false when there is none.
template <class T> bool RemoveListEntry(std::vector<T>& list, int position)
{
    if (!IsListPosition(list, position))
        return false;
    list.erase(list.begin() + position);
    return true;
}

// Takes the entries at `positions` (in any order, repeats allowed) out in one
// step; positions outside the list are left out. Returns how many went.
template <class T> std::size_t RemoveListEntries(std::vector<T>& list, std::vector<int> positions)
{
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    std::size_t removed = 0;
    // From the back, so the positions still to come keep their meaning.
    for (auto it = positions.rbegin(); it != positions.rend(); ++it)
        removed += RemoveListEntry(list, *it) ? 1 : 0;
    return removed;
}

// Moves the entry at `position` before its predecessor. Returns the entry's
// position afterwards (the first entry stays where it is); -1 without an entry.
template <class T> int MoveListEntryUp(std::vector<T>& list, int position)
{
    if (!IsListPosition(list, position))
        return -1;
    if (position == 0)
        return position;
    std::swap(list[static_cast<std::size_t>(position) - 1], list[static_cast<std::size_t>(position)]);
    return position - 1;
}

// Moves the entry at `position` after its successor. Returns the entry's
// position afterwards (the last entry stays where it is); -1 without an entry.
template <class T> int MoveListEntryDown(std::vector<T>& list, int position)
{
    if (!IsListPosition(list, position))
        return -1;
    if (static_cast<std::size_t>(position) + 1 == list.size())
        return position;
    std::swap(list[static_cast<std::size_t>(position)], list[static_cast<std::size_t>(position) + 1]);
    return position + 1;
}

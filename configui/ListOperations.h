#pragma once
// The list operations of the pages and dialogs on the lists they own: take
// entries out, move one a place up or down. Positions are list positions, as
// the list boxes carry them in their item data; a position outside the list
// changes nothing.
//
// Threads: whoever owns the list.

#include <algorithm>
#include <cstddef>
#include <vector>

template <class T> bool IsListPosition(const std::vector<T>& list, int position)
{
    return position >= 0 && static_cast<std::size_t>(position) < list.size();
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

#pragma once
// A table of numbered texts, sorted by number, and its look-up: the form of
// the programs' string tables. `Id` is the table's enumeration of numbers.

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace resources {

template <class Id> struct NumberedText {
    Id id;
    const char* text;
};

// True when the numbers ascend without repeats, as the look-up needs.
template <class Id, std::size_t N> constexpr bool AscendingIds(const NumberedText<Id> (&texts)[N])
{
    for (std::size_t i = 1; i < N; ++i)
        if (texts[i - 1].id >= texts[i].id)
            return false;
    return true;
}

// The text numbered `id` in `texts`, or nullptr when it has none.
template <class Id, std::size_t N> const char* FindText(const NumberedText<Id> (&texts)[N], Id id)
{
    const auto found = std::lower_bound(std::begin(texts), std::end(texts), id,
                                        [](const NumberedText<Id>& e, Id key) { return e.id < key; });
    return found != std::end(texts) && found->id == id ? found->text : nullptr;
}

} // namespace resources

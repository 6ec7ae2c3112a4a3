#include "common/ktLineQueue.h"

#include <algorithm>
#include <bit>

namespace {

// Slots of a queue's first ring.
constexpr std::size_t kFirstSlots = 16;
// The ring's index arithmetic needs a power of two at every size.
static_assert(std::has_single_bit(kFirstSlots) && std::has_single_bit(ktLineQueue::kMaxKeptSlots) &&
              kFirstSlots <= ktLineQueue::kMaxKeptSlots);

} // namespace

void ktLineQueue::Shrink()
{
    m_Slots.resize(kMaxKeptSlots);
    m_Slots.shrink_to_fit();
    m_nHead = 0;
}

void ktLineQueue::Grow()
{
    // Put the lines at the front in order, then add empty slots behind them.
    std::rotate(m_Slots.begin(), m_Slots.begin() + static_cast<std::ptrdiff_t>(m_nHead), m_Slots.end());
    m_nHead = 0;
    m_Slots.resize(m_Slots.empty() ? kFirstSlots : 2 * m_Slots.size());
}

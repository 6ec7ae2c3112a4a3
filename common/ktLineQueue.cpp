#include "common/ktLineQueue.h"

#include <algorithm>
#include <cassert>

namespace {

// Slots of a queue's first ring.
constexpr std::size_t kFirstSlots = 16;

} // namespace

void ktLineQueue::push_back(std::string_view line)
{
    if (m_nCount == m_Slots.size())
        Grow();
    m_Slots[(m_nHead + m_nCount) & (m_Slots.size() - 1)].assign(line);
    ++m_nCount;
    m_nBytes += line.size();
}

void ktLineQueue::pop_front()
{
    assert(!empty());
    std::string& slot = m_Slots[m_nHead];
    Release(slot, slot.size());
}

void ktLineQueue::TakeFront(std::string& line)
{
    assert(!empty());
    std::string& slot = m_Slots[m_nHead];
    const std::size_t size = slot.size();
    line.swap(slot);
    Release(slot, size);
}

void ktLineQueue::Release(std::string& slot, std::size_t lineBytes)
{
    m_nBytes -= lineBytes;
    if (slot.capacity() > kMaxKeptLineBytes)
        std::string().swap(slot);
    else
        slot.clear();
    m_nHead = Next(m_nHead);
    --m_nCount;
    if (m_nCount == 0 && m_Slots.size() > kMaxKeptSlots) {
        m_Slots.resize(kMaxKeptSlots);
        m_Slots.shrink_to_fit();
        m_nHead = 0;
    }
}

void ktLineQueue::Grow()
{
    // Put the lines at the front in order, then add empty slots behind them.
    std::rotate(m_Slots.begin(), m_Slots.begin() + static_cast<std::ptrdiff_t>(m_nHead), m_Slots.end());
    m_nHead = 0;
    m_Slots.resize(m_Slots.empty() ? kFirstSlots : 2 * m_Slots.size());
}

#pragma once
// The queue of received lines of a line socket, first in, first out, with the
// byte count of the lines it holds.
//
// Its slots keep their memory: a line pushed is copied into the storage that a
// line taken earlier left behind, and TakeFront swaps the front line with the
// caller's string. A reader that passes the same string to every TakeFront thus
// causes no allocation per line once the queue has warmed up: the line's bytes
// are copied once, from the receive buffer into a slot.
//
// Memory: what the slots keep is bounded. A slot keeps at most
// kMaxKeptLineBytes of storage (more is given back when its line is taken), and
// a queue that runs empty keeps at most kMaxKeptSlots slots, so a peer that
// once sent long lines or a burst of them leaves no lasting growth.
// What it holds while lines wait is bounded by the socket (ktSocket.h).
//
// Threads: no synchronisation; the owning socket's thread only.

#include <cassert>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class ktLineQueue {
public:
    // The most storage a slot keeps for the next line.
    static constexpr std::size_t kMaxKeptLineBytes = 1024;
    // The most slots an empty queue keeps.
    static constexpr std::size_t kMaxKeptSlots = 1024;

    bool empty() const { return m_nCount == 0; }
    std::size_t size() const { return m_nCount; }
    // Bytes of the lines held.
    std::size_t Bytes() const { return m_nBytes; }
    // The oldest line; the queue must not be empty.
    const std::string& front() const { return m_Slots[m_nHead]; }

    // Appends a copy of `line`.
    void push_back(std::string_view line)
    {
        if (m_nCount == m_Slots.size())
            Grow();
        m_Slots[(m_nHead + m_nCount) & (m_Slots.size() - 1)].assign(line);
        ++m_nCount;
        m_nBytes += line.size();
    }
    // Removes the oldest line; the queue must not be empty.
    void pop_front()
    {
        assert(!empty());
        std::string& slot = m_Slots[m_nHead];
        Release(slot, slot.size());
    }
    // Moves the oldest line into `line` and removes it from the queue; the
    // former text of `line` is dropped, its storage kept for a later line. The
    // queue must not be empty.
    void TakeFront(std::string& line)
    {
        assert(!empty());
        std::string& slot = m_Slots[m_nHead];
        const std::size_t size = slot.size();
        line.swap(slot);
        Release(slot, size);
    }

private:
    // The slot that follows `index`.
    std::size_t Next(std::size_t index) const { return (index + 1) & (m_Slots.size() - 1); }
    // Doubles the slots, keeping the lines in order.
    void Grow();
    // Removes the front line, whose text was `lineBytes` long, from the count
    // and gives back the memory of `slot` (its slot) that the queue need not keep.
    void Release(std::string& slot, std::size_t lineBytes)
    {
        m_nBytes -= lineBytes;
        if (slot.capacity() > kMaxKeptLineBytes)
            std::string().swap(slot);
        else
            slot.clear();
        m_nHead = Next(m_nHead);
        --m_nCount;
        if (m_nCount == 0 && m_Slots.size() > kMaxKeptSlots)
            Shrink();
    }
    // Gives back the slots beyond kMaxKeptSlots of an empty queue.
    void Shrink();

    // A ring whose size is a power of two: m_nCount lines from m_nHead on.
    std::vector<std::string> m_Slots;
    std::size_t m_nHead = 0;
    std::size_t m_nCount = 0;
    std::size_t m_nBytes = 0;
};

#include "tests/ZelmorSrv/cycle/HeapMeter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> g_Held{0};
std::atomic<std::size_t> g_Peak{0};
std::atomic<std::size_t> g_Mark{0};

void* Allocate(std::size_t size)
{
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr)
        throw std::bad_alloc();
    const std::size_t held = g_Held.fetch_add(malloc_usable_size(block)) + malloc_usable_size(block);
    std::size_t peak = g_Peak.load();
    while (held > peak && !g_Peak.compare_exchange_weak(peak, held)) {
    }
    return block;
}

void Release(void* block) noexcept
{
    if (block == nullptr)
        return;
    g_Held.fetch_sub(malloc_usable_size(block));
    std::free(block);
}

} // namespace

namespace heap_meter {

void MarkPeak()
{
    g_Mark = g_Held.load();
    g_Peak = g_Mark.load();
}

std::size_t PeakSinceMark()
{
    return g_Peak.load() - g_Mark.load();
}

} // namespace heap_meter

// The program's allocations go through the meter; arrays and the sized forms
// reach these through the library's defaults. The non-throwing form is
// replaced too: a sanitizer's runtime gives its own, whose blocks the sized
// delete below would otherwise free.
void* operator new(std::size_t size)
{
    return Allocate(size);
}

void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept
{
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void operator delete(void* block, const std::nothrow_t& /*tag*/) noexcept
{
    Release(block);
}

void operator delete(void* block) noexcept
{
    Release(block);
}

void operator delete(void* block, std::size_t /*size*/) noexcept
{
    Release(block);
}

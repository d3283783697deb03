// Replaces the global operator new and delete of the test program (in a unit
// of its own, so that no call is inlined into one that pairs it otherwise).

#include "tests/RefusingNew.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> gRefused{false};

} // namespace

void RefuseNew(bool refused)
{
    gRefused = refused;
}

void* operator new(std::size_t size)
{
    void* block = gRefused ? nullptr : std::malloc(size == 0 ? 1 : size);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

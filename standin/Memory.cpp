/*
 * Serves host blocks behind a Header that records the requested size. Requests of kThreshold bytes
 * and more try large::Take first, and the rest, along with refused requests, use malloc. The free
 * path reads the header to report the size and to choose between Give and free.
 */
#include "host/Q7Memory.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#include "standin/FrameworkHook.h"
#include "standin/LargeBlocks.h"

namespace Q7Memory {

using standin::FrameworkEvent;
using standin::detail::Header;
using standin::detail::kHeader;
using standin::detail::Notify;
namespace large = standin::detail::large;

void* RTLCompatibleNewDelegate(std::size_t size)
{
    if (Notify(FrameworkEvent::Allocating, size))
        throw std::bad_alloc();
    Header* header = nullptr;
    if (size >= large::kThreshold)
        header = large::Take(size);
    if (header == nullptr) {
        if (size > SIZE_MAX - kHeader)
            throw std::bad_alloc();
        // A zero-byte request still gets one byte, so each call yields a distinct block.
        header = static_cast<Header*>(std::malloc(kHeader + (size == 0 ? 1 : size)));
        if (header == nullptr)
            throw std::bad_alloc();
        header->mapped = 0;
    }
    header->size = size;
    void* block = reinterpret_cast<char*>(header) + kHeader;
    Notify(FrameworkEvent::Allocated, size, block);
    return block;
}

void RTLCompatibleDeleteDelegate(void* block) noexcept
{
    if (block == nullptr)
        return;
    auto* header = reinterpret_cast<Header*>(static_cast<char*>(block) - kHeader);
    Notify(FrameworkEvent::Freed, header->size, block);
    // A nonzero mapped value marks a block from Take, which must go back through Give.
    if (header->mapped != 0)
        large::Give(header);
    else
        std::free(header);
}

} // namespace Q7Memory

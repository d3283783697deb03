#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

#include "host/Q7Memory.h"
#include "host/StandInControls.h"
#include "host/framework/StandInState.h"

// Under the address sanitizer every block comes from malloc, so that the
// sanitizer's redzones and quarantine cover large blocks too: a block mapped
// on its own would hide an overrun into the rest of its mapping, and a kept
// block a use after free.
#if defined(__SANITIZE_ADDRESS__)
#define STANDIN_MAP_LARGE_BLOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define STANDIN_MAP_LARGE_BLOCKS 0
#endif
#endif
#ifndef STANDIN_MAP_LARGE_BLOCKS
#define STANDIN_MAP_LARGE_BLOCKS 1
#endif

namespace standin {
namespace {

std::mutex gEventsMutex;
std::vector<MemoryEvent> gEvents;

// Each block carries a header in front: the size asked for, so that counters
// can follow bytes, and the length of the block's own mapping (0 for a block
// from malloc).
struct Header
{
    std::size_t size;
    std::size_t mapped;
};
constexpr std::size_t kHeader = alignof(std::max_align_t);
static_assert(sizeof(Header) <= kHeader, "the header fits in front of an aligned block");

void Record(bool isNew, std::size_t size, void* block)
{
    if (!detail::GetState().recordEvents.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> lock(gEventsMutex);
    gEvents.push_back(MemoryEvent{isNew, size, block});
}

// Large blocks (2 MB and more; in practice the string buffer of each table)
// are mapped on their own, aligned to 2 MB and offered to the kernel for
// transparent huge pages: a fresh 4 MB buffer then costs two page faults
// instead of about a thousand. The last large block given back is kept, still
// resident, for the next large request it is long enough for: a table built
// after another one touches no new page at all. Only one block is kept, and
// only one of at most a few table buffers; a longer one is unmapped at once.
// The kernel may refuse huge pages (madvise fails, or transparent huge pages
// are off): the block then has ordinary pages, nothing else changes. Where
// the mapping itself is refused (it asks 2 MB more than the block, for the
// alignment), malloc serves the block.
namespace large {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kThreshold = kHugePage;
constexpr std::size_t kKeepAtMost = std::size_t{16} << 20;

std::mutex gCacheMutex;
Header* gCached = nullptr;  // the kept block's mapping, or null

bool Enabled()
{
#if STANDIN_MAP_LARGE_BLOCKS
#ifdef RUNNING_ON_VALGRIND
    // Valgrind checks blocks from malloc only; under it, large blocks stay there.
    static const bool underValgrind = RUNNING_ON_VALGRIND != 0;
    return !underValgrind;
#else
    return true;
#endif
#else
    return false;
#endif
}

std::size_t MappingLength(std::size_t size)
{
    return (kHeader + size + kHugePage - 1) / kHugePage * kHugePage;
}

// A fresh mapping of `length` bytes (a multiple of 2 MB) at a 2 MB boundary,
// or null.
Header* Map(std::size_t length)
{
    void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const auto begin = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t start = (begin + kHugePage - 1) / kHugePage * kHugePage;
    if (start != begin)
        munmap(raw, start - begin);
    const std::uintptr_t tail = kHugePage - (start - begin);
    if (tail != 0)
        munmap(reinterpret_cast<void*>(start + length), tail);
#ifdef MADV_HUGEPAGE
    madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<Header*>(start);
}

// The kept block or a fresh mapping for `size` bytes; null when neither can be had.
Header* Take(std::size_t size)
{
    if (size > SIZE_MAX - kHeader - 2 * kHugePage)
        return nullptr;
    const std::size_t length = MappingLength(size);
    {
        std::lock_guard<std::mutex> lock(gCacheMutex);
        if (gCached != nullptr && gCached->mapped >= length) {
            Header* header = gCached;
            gCached = nullptr;
            return header;
        }
    }
    Header* header = Map(length);
    if (header != nullptr)
        header->mapped = length;
    return header;
}

// Keeps the block if it is not too long and nothing is kept or the kept one
// is shorter; unmaps the other.
void Give(Header* header)
{
    if (header->mapped <= kKeepAtMost) {
        std::lock_guard<std::mutex> lock(gCacheMutex);
        if (gCached == nullptr || gCached->mapped < header->mapped)
            std::swap(gCached, header);
    }
    if (header != nullptr)
        munmap(header, header->mapped);
}

} // namespace large

} // namespace

Counters GetCounters()
{
    auto& s = detail::GetState();
    Counters c;
    c.allocations = s.allocations.load();
    c.frees = s.frees.load();
    c.liveBlocks = s.liveBlocks.load();
    c.liveBytes = s.liveBytes.load();
    c.stringConstructions = s.stringConstructions.load();
    c.stringCopies = s.stringCopies.load();
    c.liveStrings = s.liveStrings.load();
    c.fileNews = s.fileNews.load();
    c.fileDeletes = s.fileDeletes.load();
    c.liveFiles = s.liveFiles.load();
    return c;
}

void ResetCounters()
{
    auto& s = detail::GetState();
    s.allocations = 0;
    s.frees = 0;
    s.liveBlocks = 0;
    s.liveBytes = 0;
    s.stringConstructions = 0;
    s.stringCopies = 0;
    s.liveStrings = 0;
    s.fileNews = 0;
    s.fileDeletes = 0;
    s.liveFiles = 0;
    DisarmFaults();
    std::lock_guard<std::mutex> lock(gEventsMutex);
    gEvents.clear();
}

void RecordMemoryEvents(bool on)
{
    detail::GetState().recordEvents = on;
}

std::vector<MemoryEvent> MemoryEvents()
{
    std::lock_guard<std::mutex> lock(gEventsMutex);
    return gEvents;
}

void KeepCounters(bool on)
{
    detail::GetState().keepCounters = on;
}

void FailAllocationAt(uint64_t n) { detail::GetState().failAllocationIn = n; }
void FailStringConstructionAt(uint64_t n) { detail::GetState().failStringConstructionIn = n; }
void FailStringCopyAt(uint64_t n) { detail::GetState().failStringCopyIn = n; }
void FailFileConstructionAt(uint64_t n) { detail::GetState().failFileConstructionIn = n; }
void FailGetResourceFileAt(uint64_t n) { detail::GetState().failGetResourceFileIn = n; }

void DisarmFaults()
{
    auto& s = detail::GetState();
    s.failAllocationIn = 0;
    s.failStringConstructionIn = 0;
    s.failStringCopyIn = 0;
    s.failFileConstructionIn = 0;
    s.failGetResourceFileIn = 0;
}

} // namespace standin

namespace Q7Memory {

void* RTLCompatibleNewDelegate(std::size_t size)
{
    using standin::Header;
    auto& s = standin::detail::GetState();
    if (standin::detail::Trip(s.failAllocationIn))
        throw std::bad_alloc();
    Header* header = nullptr;
    if (size >= standin::large::kThreshold && standin::large::Enabled())
        header = standin::large::Take(size);
    if (header == nullptr) {
        if (size > SIZE_MAX - standin::kHeader)
            throw std::bad_alloc();
        header = static_cast<Header*>(std::malloc(standin::kHeader + (size == 0 ? 1 : size)));
        if (header == nullptr)
            throw std::bad_alloc();
        header->mapped = 0;
    }
    header->size = size;
    void* block = reinterpret_cast<char*>(header) + standin::kHeader;
    standin::detail::Count(s, s.allocations, 1);
    standin::detail::Count(s, s.liveBlocks, 1);
    standin::detail::Count(s, s.liveBytes, size);
    standin::Record(true, size, block);
    return block;
}

void RTLCompatibleDeleteDelegate(void* block) noexcept
{
    using standin::Header;
    if (block == nullptr)
        return;
    auto* header = reinterpret_cast<Header*>(static_cast<char*>(block) - standin::kHeader);
    const std::size_t size = header->size;
    auto& s = standin::detail::GetState();
    standin::detail::Count(s, s.frees, 1);
    standin::detail::Count(s, s.liveBlocks, -1);
    standin::detail::Count(s, s.liveBytes, -static_cast<int64_t>(size));
    standin::Record(false, size, block);
    if (header->mapped != 0)
        standin::large::Give(header);
    else
        std::free(header);
}

} // namespace Q7Memory

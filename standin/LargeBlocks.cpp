// <sys/mman.h> before any C++ header: the macOS cross build
// (tools/check_macos_bundle.sh) compiles with glibc's headers, and libc++
// takes std::mutex's destructor for trivial only when glibc's have come
// first; otherwise the cache's mutex imports a destructor that the checked
// list of macOS imports does not hold.
#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <utility>

#include "standin/LargeBlocks.h"

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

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
namespace standin {
namespace detail {
namespace large {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kKeepAtMost = std::size_t{16} << 20;
static_assert(kThreshold == kHugePage, "a large block spans at least one huge page");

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

} // namespace

Header* Take(std::size_t size)
{
    if (!Enabled() || size > SIZE_MAX - kHeader - 2 * kHugePage)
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
} // namespace detail
} // namespace standin

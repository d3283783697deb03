// The one hook of the stand-in framework: a function it calls at each
// allocation, string, file and resource-file event while one is installed.
// The test controls install theirs while a control is on; a host program
// installs none, and then each event costs one check of a pointer.
#pragma once

#include <atomic>
#include <cstddef>

namespace standin {

enum class FrameworkEvent
{
    Allocating,         // RTLCompatibleNewDelegate(size), before anything else; may throw std::bad_alloc
    Allocated,          // the block it hands out (size, block)
    Freed,              // a block given back to RTLCompatibleDeleteDelegate (size, block)
    StringFromText,     // a WideString from text, before anything else; may throw std::bad_alloc
    StringCopying,      // a WideString copy, before anything else; may throw std::bad_alloc
    StringMade,         // a WideString constructed, whichever way
    StringDestroyed,
    FileConstructing,   // a default-constructed VxFile, before anything else; may throw
    FileMade,           // a VxFile constructed or copied
    FileDestroyed,
    FileNew,            // VxFile::operator new served a block
    FileDelete,         // VxFile::operator delete given a block
    ResourceFileAsked,  // MBaseResourceAccess::GetResourceFile, before anything else; may throw
};

// `size` and `block` are those of the allocator's events, 0 and null otherwise.
using FrameworkHook = void (*)(FrameworkEvent event, std::size_t size, void* block);

// Installs `hook` in place of any other; null removes it. Events already under
// way on other threads may still reach the hook that was installed before.
void InstallFrameworkHook(FrameworkHook hook) noexcept;

// Internal to the stand-in library: hidden, so that its own calls reach the
// hook directly instead of through the dynamic linker.
namespace detail __attribute__((visibility("hidden"))) {

extern std::atomic<FrameworkHook> gHook;

inline void Notify(FrameworkEvent event, std::size_t size = 0, void* block = nullptr)
{
    if (FrameworkHook hook = gHook.load(std::memory_order_relaxed))
        hook(event, size, block);
}

} // namespace detail
} // namespace standin

// The one hook of the stand-in framework: a table of callbacks, one per
// event, that it calls at each allocation, string, file and resource-file
// event while the hook is installed, and that can make the call under way
// fail. The test controls install theirs while a control is on; a host
// program installs none, and then each event costs one check of a pointer.
#pragma once

#include <atomic>
#include <cstddef>

namespace standin {

enum class FrameworkEvent
{
    Allocating,         // RTLCompatibleNewDelegate(size), before anything else; may fail (std::bad_alloc)
    Allocated,          // the block it hands out (size, block)
    Freed,              // a block given back to RTLCompatibleDeleteDelegate (size, block)
    StringFromText,     // a WideString from text, before anything else; may fail (std::bad_alloc)
    StringCopying,      // a WideString copy, before anything else; may fail (std::bad_alloc)
    StringMade,         // a WideString constructed, whichever way
    StringDestroyed,
    FileConstructing,   // a default-constructed VxFile, before anything else; may fail (std::runtime_error)
    FileMade,           // a VxFile constructed or copied
    FileDestroyed,
    FileNew,            // VxFile::operator new served a block
    FileDelete,         // VxFile::operator delete given a block
    ResourceFileAsked,  // MBaseResourceAccess::GetResourceFile, before anything else; may fail (std::runtime_error)
    Count               // not an event: how many there are; stays last
};

constexpr std::size_t kFrameworkEvents = static_cast<std::size_t>(FrameworkEvent::Count);

// What the hook does at one event. Answers true when the call under way is
// to fail; the framework then throws what that call throws when it fails (in
// brackets above). The answer counts only for the events that may fail.
// `size` and `block` are those of the allocator's events, 0 and null
// otherwise.
using FrameworkCallback = bool (*)(std::size_t size, void* block) noexcept;

// Installs the hook: `callbacks` holds kFrameworkEvents callbacks, one per
// event in the order of FrameworkEvent, and lives as long as it is installed.
// It replaces any other; null removes it. A table written before the call is
// seen whole by every event that reaches it (the hook is published with
// release ordering and read with acquire). Events already under way on other
// threads may still reach the hook that was installed before.
void InstallFrameworkHook(const FrameworkCallback* callbacks) noexcept;

// Internal to the stand-in library: hidden, so that its own calls reach the
// hook directly instead of through the dynamic linker.
namespace detail __attribute__((visibility("hidden"))) {

extern std::atomic<const FrameworkCallback*> gHook;

// Tells the hook, if one is installed, of `event`; true when the call is to fail.
inline bool Notify(FrameworkEvent event, std::size_t size = 0, void* block = nullptr) noexcept
{
    const FrameworkCallback* callbacks = gHook.load(std::memory_order_acquire);
    // Laid out for the host program, which installs none.
    if (__builtin_expect(callbacks == nullptr, 1))
        return false;
    return callbacks[static_cast<std::size_t>(event)](size, block);
}

} // namespace detail
} // namespace standin

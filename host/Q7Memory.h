// The host allocator. Every heap block a plug-in owns comes from here.
#pragma once

#include <cstddef>

namespace Q7Memory {

// Returns a block of at least `size` bytes. Throws std::bad_alloc on failure;
// never returns null.
void* RTLCompatibleNewDelegate(std::size_t size);

// Gives back a block from RTLCompatibleNewDelegate. Null is ignored. Never throws.
void RTLCompatibleDeleteDelegate(void* block) noexcept;

} // namespace Q7Memory

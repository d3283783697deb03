// The blocks of the host allocator, and the path of its large ones.
#pragma once

#include <cstddef>

// Internal to the stand-in library: hidden, so that its own calls stay within it.
namespace standin {
namespace detail __attribute__((visibility("hidden"))) {

// Each block carries a header in front: the size asked for, so that the
// allocator can report the size of a block given back, and the length of the
// block's own mapping (0 for a block from malloc).
struct Header
{
    std::size_t size;
    std::size_t mapped;
};
constexpr std::size_t kHeader = alignof(std::max_align_t);
static_assert(sizeof(Header) <= kHeader, "the header fits in front of an aligned block");

namespace large {

// Requests of this many bytes and more are offered to Take first.
constexpr std::size_t kThreshold = std::size_t{2} << 20;

// The kept block or a fresh mapping for `size` bytes, its `mapped` set; null
// when neither can be had, or large blocks are not mapped in this process:
// malloc then serves the block.
Header* Take(std::size_t size);

// Keeps or unmaps a block from Take.
void Give(Header* header);

} // namespace large
} // namespace detail
} // namespace standin

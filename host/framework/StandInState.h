// Shared state of the stand-in framework: counters and armed faults.
#pragma once

#include <atomic>
#include <cstdint>

// Internal to the stand-in library: hidden, so that its own calls reach the
// state directly instead of through the dynamic linker.
namespace standin {
namespace detail __attribute__((visibility("hidden"))) {

struct State
{
    std::atomic<uint64_t> allocations{0};
    std::atomic<uint64_t> frees{0};
    std::atomic<uint64_t> liveBlocks{0};
    std::atomic<uint64_t> liveBytes{0};
    std::atomic<uint64_t> stringConstructions{0};
    std::atomic<uint64_t> stringCopies{0};
    std::atomic<int64_t> liveStrings{0};
    std::atomic<uint64_t> fileNews{0};
    std::atomic<uint64_t> fileDeletes{0};
    std::atomic<int64_t> liveFiles{0};

    std::atomic<uint64_t> failAllocationIn{0};
    std::atomic<uint64_t> failStringConstructionIn{0};
    std::atomic<uint64_t> failStringCopyIn{0};
    std::atomic<uint64_t> failFileConstructionIn{0};
    std::atomic<uint64_t> failGetResourceFileIn{0};
    std::atomic<bool> recordEvents{false};
    std::atomic<bool> keepCounters{false};
};

inline State& GetState()
{
    static State state;
    return state;
}

// Adds to a counter while the counters are kept.
template <class T, class V>
inline void Count(State& s, std::atomic<T>& counter, V delta)
{
    if (s.keepCounters.load(std::memory_order_relaxed))
        counter.fetch_add(static_cast<T>(delta), std::memory_order_relaxed);
}

// Counts down an armed fault; true when this call is the one that must fail.
inline bool Trip(std::atomic<uint64_t>& countdown)
{
    uint64_t n = countdown.load(std::memory_order_relaxed);
    while (n != 0) {
        if (countdown.compare_exchange_weak(n, n - 1, std::memory_order_relaxed))
            return n == 1;
    }
    return false;
}

} // namespace detail
} // namespace standin

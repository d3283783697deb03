// Shared state of the stand-in framework: counters and armed faults.
#pragma once

#include <atomic>
#include <cstdint>

namespace standin::detail {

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
};

State& GetState();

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

} // namespace standin::detail

#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "host/Q7Memory.h"
#include "host/StandIn.h"
#include "host/framework/StandInState.h"

namespace standin {
namespace {

std::mutex gEventsMutex;
std::vector<MemoryEvent> gEvents;

// Each block carries its size in front, so that counters can follow bytes.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void Record(bool isNew, std::size_t size, void* block)
{
    if (!detail::GetState().recordEvents.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> lock(gEventsMutex);
    gEvents.push_back(MemoryEvent{isNew, size, block});
}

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

void CountStrings(bool on)
{
    detail::GetState().countStrings = on;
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
    auto& s = standin::detail::GetState();
    if (standin::detail::Trip(s.failAllocationIn))
        throw std::bad_alloc();
    void* raw = std::malloc(standin::kHeader + (size == 0 ? 1 : size));
    if (raw == nullptr)
        throw std::bad_alloc();
    *static_cast<std::size_t*>(raw) = size;
    void* block = static_cast<char*>(raw) + standin::kHeader;
    s.allocations.fetch_add(1, std::memory_order_relaxed);
    s.liveBlocks.fetch_add(1, std::memory_order_relaxed);
    s.liveBytes.fetch_add(size, std::memory_order_relaxed);
    standin::Record(true, size, block);
    return block;
}

void RTLCompatibleDeleteDelegate(void* block) noexcept
{
    if (block == nullptr)
        return;
    void* raw = static_cast<char*>(block) - standin::kHeader;
    std::size_t size = *static_cast<std::size_t*>(raw);
    auto& s = standin::detail::GetState();
    s.frees.fetch_add(1, std::memory_order_relaxed);
    s.liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    s.liveBytes.fetch_sub(size, std::memory_order_relaxed);
    standin::Record(false, size, block);
    std::free(raw);
}

} // namespace Q7Memory

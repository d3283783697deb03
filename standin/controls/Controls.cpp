#include "standin/controls/StandInControls.h"

#include <array>
#include <atomic>
#include <utility>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "standin/FrameworkHook.h"

namespace standin {
namespace {

// --- Counters: one atomic slot per field of Counters, in its order -----------

constexpr std::size_t kCounterSlots = sizeof(Counters) / sizeof(uint64_t);
static_assert(sizeof(Counters) == kCounterSlots * sizeof(uint64_t) &&
                  std::has_unique_object_representations_v<Counters>,
              "Counters holds 64-bit counts and nothing else");

std::atomic<uint64_t> gCounters[kCounterSlots];
std::atomic<bool> gKeepCounters{false};

// The slot of a field: its place among the 64-bit fields of Counters.
constexpr Counters kLayout{};
template <class T>
std::size_t Slot(T Counters::*field)
{
    static_assert(sizeof(T) == sizeof(uint64_t), "a counter is 64 bits");
    return static_cast<std::size_t>(reinterpret_cast<const char*>(&(kLayout.*field)) -
                                    reinterpret_cast<const char*>(&kLayout)) /
           sizeof(uint64_t);
}

// Adds to a counter while the counters are kept. The slots are unsigned: a
// signed field reads back below zero as it would have counted.
template <class T>
void Count(T Counters::*field, int64_t delta)
{
    if (gKeepCounters.load(std::memory_order_relaxed))
        gCounters[Slot(field)].fetch_add(static_cast<uint64_t>(delta), std::memory_order_relaxed);
}

// --- The event log -------------------------------------------------------------

std::atomic<bool> gRecordEvents{false};
std::mutex gEventsMutex;
std::vector<MemoryEvent> gEvents;

void Record(bool isNew, std::size_t size, void* block)
{
    if (!gRecordEvents.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> lock(gEventsMutex);
    gEvents.push_back(MemoryEvent{isNew, size, block});
}

// --- Faults: countdowns, 0 when disarmed ---------------------------------------

enum Fault { kAllocation, kStringConstruction, kStringCopy, kFileConstruction, kGetResourceFile, kFaults };

std::atomic<uint64_t> gFaults[kFaults];

void DisarmAll()
{
    for (auto& countdown : gFaults)
        countdown.store(0);
}

// Counts down an armed fault; true when this call is the one that must fail.
bool Trip(Fault fault)
{
    std::atomic<uint64_t>& countdown = gFaults[fault];
    uint64_t n = countdown.load(std::memory_order_relaxed);
    while (n != 0) {
        if (countdown.compare_exchange_weak(n, n - 1, std::memory_order_relaxed))
            return n == 1;
    }
    return false;
}

// --- The hook -------------------------------------------------------------------

// What the controls do at `event`: one callback of the hook per event, so
// that each place in the framework calls its own.
template <FrameworkEvent event>
bool On(std::size_t size, void* block) noexcept
{
    switch (event) {
    case FrameworkEvent::Allocating:
        return Trip(kAllocation);
    case FrameworkEvent::Allocated:
        Count(&Counters::allocations, 1);
        Count(&Counters::liveBlocks, 1);
        Count(&Counters::liveBytes, static_cast<int64_t>(size));
        Record(true, size, block);
        return false;
    case FrameworkEvent::Freed:
        Count(&Counters::frees, 1);
        Count(&Counters::liveBlocks, -1);
        Count(&Counters::liveBytes, -static_cast<int64_t>(size));
        Record(false, size, block);
        return false;
    case FrameworkEvent::StringFromText:
        Count(&Counters::stringConstructions, 1);
        return Trip(kStringConstruction);
    case FrameworkEvent::StringCopying:
        Count(&Counters::stringCopies, 1);
        return Trip(kStringCopy);
    case FrameworkEvent::StringMade:
        Count(&Counters::liveStrings, 1);
        return false;
    case FrameworkEvent::StringDestroyed:
        Count(&Counters::liveStrings, -1);
        return false;
    case FrameworkEvent::FileConstructing:
        return Trip(kFileConstruction);
    case FrameworkEvent::FileMade:
        Count(&Counters::liveFiles, 1);
        return false;
    case FrameworkEvent::FileDestroyed:
        Count(&Counters::liveFiles, -1);
        return false;
    case FrameworkEvent::FileNew:
        Count(&Counters::fileNews, 1);
        return false;
    case FrameworkEvent::FileDelete:
        Count(&Counters::fileDeletes, 1);
        return false;
    case FrameworkEvent::ResourceFileAsked:
        return Trip(kGetResourceFile);
    case FrameworkEvent::Count:
        break;
    }
    return false;
}

template <std::size_t... I>
constexpr std::array<FrameworkCallback, kFrameworkEvents> Callbacks(std::index_sequence<I...>)
{
    return {&On<static_cast<FrameworkEvent>(I)>...};
}
constexpr auto kCallbacks = Callbacks(std::make_index_sequence<kFrameworkEvents>());

// Serialises the switches with installing or removing the hook, so that the
// hook stays installed exactly while a control is on: the counters kept, the
// log recording or a fault armed (one that has tripped may keep it installed
// until the next switch).
std::mutex gSwitchMutex;

// Applies `change` to the controls, then installs the hook or removes it.
template <class Change>
void Switch(Change change)
{
    std::lock_guard<std::mutex> lock(gSwitchMutex);
    change();
    bool on = gKeepCounters.load() || gRecordEvents.load();
    for (const auto& countdown : gFaults)
        on = on || countdown.load() != 0;
    InstallFrameworkHook(on ? kCallbacks.data() : nullptr);
}

void Arm(Fault fault, uint64_t n)
{
    Switch([&] { gFaults[fault].store(n); });
}

} // namespace

void KeepCounters(bool on)
{
    Switch([&] { gKeepCounters.store(on); });
}

Counters GetCounters()
{
    uint64_t slots[kCounterSlots];
    for (std::size_t i = 0; i < kCounterSlots; ++i)
        slots[i] = gCounters[i].load();
    Counters counters;
    std::memcpy(&counters, slots, sizeof counters);
    return counters;
}

void ResetCounters()
{
    Switch([] {
        for (auto& slot : gCounters)
            slot.store(0);
        DisarmAll();
        std::lock_guard<std::mutex> lock(gEventsMutex);
        gEvents.clear();
    });
}

void RecordMemoryEvents(bool on)
{
    Switch([&] { gRecordEvents.store(on); });
}

std::vector<MemoryEvent> MemoryEvents()
{
    std::lock_guard<std::mutex> lock(gEventsMutex);
    return gEvents;
}

void FailAllocationAt(uint64_t n) { Arm(kAllocation, n); }
void FailStringConstructionAt(uint64_t n) { Arm(kStringConstruction, n); }
void FailStringCopyAt(uint64_t n) { Arm(kStringCopy, n); }
void FailFileConstructionAt(uint64_t n) { Arm(kFileConstruction, n); }
void FailGetResourceFileAt(uint64_t n) { Arm(kGetResourceFile, n); }

void DisarmFaults()
{
    Switch(DisarmAll);
}

} // namespace standin

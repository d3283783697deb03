// The framework's hook installed on one thread while another is at work: a
// table of callbacks that the installing thread fills at run time must be seen
// whole by every event that finds it. Only ThreadSanitizer (tools/run-tests.sh)
// can tell: it reports the table's reads as racing with its writes unless
// installing the hook publishes them. Elsewhere nothing here could fail, so
// the test is built under ThreadSanitizer alone.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "host/WideString.h"
#include "standin/FrameworkHook.h"
#include "standin/controls/StandInControls.h"

#if defined(__SANITIZE_THREAD__)

namespace {

constexpr uint64_t kEventsToSee = 1000;
std::atomic<uint64_t> gEventsSeen{0};

bool SeeEvent(std::size_t, void*) noexcept
{
    gEventsSeen.fetch_add(1, std::memory_order_relaxed);
    return false;
}

TEST(FrameworkHookThreads, ATableFilledAtRunTimeIsSeenWholeByAnotherThread)
{
    // The controls' hook stays out while this one is in.
    standin::KeepCounters(false);
    std::thread worker([] {
        while (gEventsSeen.load(std::memory_order_relaxed) < kEventsToSee)
            WideString text(L"zhōng", WideString::kWholeWideText);
    });
    const std::vector<standin::FrameworkCallback> table(standin::kFrameworkEvents, &SeeEvent);
    standin::InstallFrameworkHook(table.data());
    worker.join();
    standin::InstallFrameworkHook(nullptr);
    standin::KeepCounters(true);
    // The worker stops only once it has seen the events; what fails is
    // ThreadSanitizer's report of a race, which ends the run.
}

} // namespace

#endif

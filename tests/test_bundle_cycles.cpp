// The bundle loaded and unloaded 200 times in one process, as a host that
// opens and closes documents might: each cycle loads the bundle as
// quarvel-host does, registers the plug-in, makes its two services, reads the
// Rubydata, destroys them and unloads the bundle. Nothing may accumulate: no block, string or file of the stand-in
// framework, no mapping of the bundle, and no resident memory.

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "quarvel-host/LoadedPlugIn.h"
#include "standin/controls/StandInControls.h"
#include "ruby/ICorvaneData.h"

#include "tests/Sanitizers.h"

namespace {

constexpr int kCycles = 200;
constexpr int kSettledCycle = 20;
// Allowed growth of resident memory from the settled cycle to the last: far
// below one table (125,412 strings, about 4 MB) or one mapping of the bundle.
constexpr long kToleranceKiB = 512;

long ResidentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// One cycle: load, register, create, read, destroy, unload.
void RunCycle(int cycle)
{
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    {
        LoadedPlugIn plugIn(OpenPlugInBundle(BUNDLE_EXECUTABLE));
        plugIn.Start();
        ICorvaneData& data = plugIn.Data();
        const uint32_t first = 0x4E00;
        const uint32_t last = 0x9FA5;
        EXPECT_EQ(data.GetPinyin(first).ToUtf8(), "yī");
        EXPECT_EQ(data.GetSortKey(last).ToUtf8(), "YU4,26;");
        EXPECT_EQ(plugIn.Registry().References(), 0) << "the registry was not released";
        ASSERT_NO_THROW(plugIn.Stop());
    }

    // Unloaded for real: a bundle that cannot be unloaded stays mapped and its
    // at-exit handlers never run.
    void* still = dlopen(BUNDLE_EXECUTABLE, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(still, nullptr) << "the bundle stayed loaded after it was closed";
    if (still != nullptr)
        dlclose(still);

    const auto c = standin::GetCounters();
    EXPECT_EQ(c.liveBlocks, 0u);
    EXPECT_EQ(c.liveStrings, 0);
    EXPECT_EQ(c.liveFiles, 0) << "the plug-in file object outlived the unload";
    EXPECT_EQ(c.fileNews, c.fileDeletes);
}

TEST(BundleCycles, LoadCreateDestroyUnloadTwoHundredTimes)
{
    standin::ResetCounters();
    long settled = 0;
    long peak = 0;
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
        RunCycle(cycle);
        if (HasFailure())
            break;
        const long rss = ResidentKiB();
        if (cycle == 1 || cycle == kSettledCycle || cycle % 50 == 0)
            std::printf("cycle %3d: resident %ld KiB\n", cycle, rss);
        if (cycle == kSettledCycle)
            settled = rss;
        if (cycle >= kSettledCycle && rss > peak)
            peak = rss;
    }
    if (HasFailure())
        return;
    const long last = ResidentKiB();
    std::printf("resident growth from cycle %d to %d: %ld KiB (peak %ld KiB)\n", kSettledCycle, kCycles,
                last - settled, peak);
#ifdef CORVANE_UNDER_ASAN
    std::printf("address sanitizer: its quarantine and the shadow of every load stay resident; not checked\n");
#else
    EXPECT_LE(last - settled, kToleranceKiB);
    EXPECT_LE(peak - settled, kToleranceKiB);
#endif
    standin::ResetCounters();
}

} // namespace

// The stand-in framework as the host program runs on it: no test
// bookkeeping until a test turns it on.

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "host/Q7Memory.h"
#include "host/VxFile.h"
#include "host/WideString.h"
#include "standin/controls/StandInControls.h"

namespace {

// The program runs without the stand-in's test bookkeeping: this test program
// turns nothing on, so blocks, strings and files go uncounted until a test
// asks for the counters.
TEST(HostFrameworkDefaultsTest, CountersAreOffUntilATestTurnsThemOn)
{
    auto work = [] {
        const WideString text(L"a string too long to be held inside", -1);
        Q7Memory::RTLCompatibleDeleteDelegate(Q7Memory::RTLCompatibleNewDelegate(8));
        delete new VxFile;
    };
    standin::ResetCounters();
    work();
    const standin::Counters off = standin::GetCounters();
    EXPECT_EQ(off.allocations, 0u);
    EXPECT_EQ(off.stringConstructions, 0u);
    EXPECT_EQ(off.fileNews, 0u);

    standin::KeepCounters(true);
    work();
    const standin::Counters on = standin::GetCounters();
    standin::KeepCounters(false);
    EXPECT_EQ(on.allocations, 2u);  // the string's text and the block
    EXPECT_EQ(on.liveBlocks, 0u);
    EXPECT_EQ(on.stringConstructions, 1u);
    EXPECT_EQ(on.liveStrings, 0);
    EXPECT_EQ(on.fileNews, 1u);
    EXPECT_EQ(on.liveFiles, 0);
    standin::ResetCounters();
}

// Faults and the event log need no counters: each works on its own.
TEST(HostFrameworkDefaultsTest, FaultsAndTheLogWorkWithTheCountersOff)
{
    standin::ResetCounters();
    const WideString text(L"a string too long to be held inside", -1);
    standin::FailStringCopyAt(1);
    EXPECT_THROW(WideString copy(text), std::bad_alloc);
    standin::FailAllocationAt(1);
    EXPECT_THROW(Q7Memory::RTLCompatibleNewDelegate(8), std::bad_alloc);
    standin::FailFileConstructionAt(1);
    EXPECT_THROW(delete new VxFile, std::runtime_error);

    standin::RecordMemoryEvents(true);
    void* block = Q7Memory::RTLCompatibleNewDelegate(8);
    Q7Memory::RTLCompatibleDeleteDelegate(block);
    standin::RecordMemoryEvents(false);
    const auto events = standin::MemoryEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].isNew && events[0].block == block);
    EXPECT_TRUE(!events[1].isNew && events[1].block == block);
    EXPECT_EQ(standin::GetCounters().allocations, 0u);
    standin::ResetCounters();
}

} // namespace

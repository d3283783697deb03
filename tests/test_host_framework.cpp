// The stand-in framework itself: the string class and the allocator's
// bookkeeping that the other tests rely on.

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#include "host/Q7Memory.h"
#include "host/VxFile.h"
#include "host/WideString.h"
#include "standin/controls/StandInControls.h"

#include "tests/Sanitizers.h"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kTableBuffer = 125412 * 32;

[[maybe_unused]] long MinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

class FrameworkTest : public ::testing::Test
{
protected:
    void SetUp() override { standin::ResetCounters(); }
    void TearDown() override { standin::ResetCounters(); }
};

TEST_F(FrameworkTest, WideStringHoldsTextExactly)
{
    struct Case { const wchar_t* wide; const char* utf8; uint32_t units; };
    const Case cases[] = {
        {L"", "", 0},
        {L"zhōng", "zhōng", 5},
        {L"ㄐㄧㄚㄌㄨㄣˊ", "ㄐㄧㄚㄌㄨㄣˊ", 7},
        {L"LǙ", "LǙ", 2},
        {L".ㄋㄨㄥ", ".ㄋㄨㄥ", 4},
        {L"CHUANG1,04;", "CHUANG1,04;", 11},           // the longest value of the table: inline
        {L"a string longer than eleven", "a string longer than eleven", 27},
        {L"\U0001F600", "\xF0\x9F\x98\x80", 2},       // beyond the BMP: a surrogate pair
    };
    for (const Case& c : cases) {
        WideString s(c.wide, WideString::kWholeWideText);
        EXPECT_EQ(s.Length(), c.units) << c.utf8;
        EXPECT_EQ(s.ToUtf8(), c.utf8);
        EXPECT_EQ(WideString(s), s);
    }
    EXPECT_EQ(WideString("YI1,01;", -1), WideString(L"YI1,01;", WideString::kWholeWideText));
    EXPECT_EQ(WideString("abcdef", 3).ToUtf8(), "abc");
}

TEST_F(FrameworkTest, ShortStringsNeverAllocate)
{
    const auto before = standin::GetCounters().allocations;
    {
        WideString a(L"ㄐㄧㄚㄌㄨㄣˊ", WideString::kWholeWideText);
        WideString b("CHUANG1,04;", -1);
        WideString c(a);
        EXPECT_TRUE(a.IsInline() && b.IsInline() && c.IsInline());
    }
    EXPECT_EQ(standin::GetCounters().allocations, before);
    EXPECT_LE(sizeof(WideString), 32u);
}

TEST_F(FrameworkTest, LongStringsGoThroughTheAllocatorAndComeBack)
{
    {
        WideString a(L"a string longer than eleven", WideString::kWholeWideText);
        WideString b(a);
        b = WideString("another long string here", -1);
        EXPECT_EQ(b.ToUtf8(), "another long string here");
        EXPECT_EQ(standin::GetCounters().liveStrings, 2);
    }
    const auto counters = standin::GetCounters();
    EXPECT_EQ(counters.liveBlocks, 0u);
    EXPECT_EQ(counters.liveBytes, 0u);
    EXPECT_EQ(counters.liveStrings, 0);
    EXPECT_EQ(counters.allocations, counters.frees);
}

// The live counts hold from a reset made with the counters on. An end whose
// making went uncounted, because the counters were off or it came before the
// reset, still counts: the live counts then read below zero, never round to
// the top of their range.
TEST_F(FrameworkTest, LiveCountsHoldFromAResetAndGoBelowZeroForWhatCameBefore)
{
    constexpr std::size_t kBlock = 24;
    standin::KeepCounters(false);
    void* block = Q7Memory::RTLCompatibleNewDelegate(kBlock);
    auto* text = new WideString(L"a string longer than eleven", WideString::kWholeWideText);
    standin::KeepCounters(true);
    auto* file = new VxFile;
    standin::ResetCounters();

    Q7Memory::RTLCompatibleDeleteDelegate(block);
    delete text;
    delete file;
    const auto counters = standin::GetCounters();
    const int64_t textBytes = 28 * sizeof(char16_t);
    EXPECT_EQ(counters.frees, 2u);
    EXPECT_LT(counters.liveBlocks, 0);
    EXPECT_EQ(counters.liveBlocks, -2);
    EXPECT_EQ(counters.liveBytes, -static_cast<int64_t>(kBlock) - textBytes);
    EXPECT_EQ(counters.liveStrings, -1);
    EXPECT_EQ(counters.liveFiles, -1);
}

TEST_F(FrameworkTest, InjectedFaultsThrowAtTheNthCallOnly)
{
    standin::FailStringConstructionAt(2);
    WideString first(L"yī", WideString::kWholeWideText);
    EXPECT_THROW(WideString(L"yī", WideString::kWholeWideText), std::bad_alloc);
    WideString third("1", -1);

    standin::FailStringCopyAt(1);
    EXPECT_THROW(WideString copy(first), std::bad_alloc);
    WideString copy(first);

    standin::FailAllocationAt(1);
    EXPECT_THROW(Q7Memory::RTLCompatibleNewDelegate(8), std::bad_alloc);
    void* block = Q7Memory::RTLCompatibleNewDelegate(8);
    EXPECT_NE(block, nullptr);
    Q7Memory::RTLCompatibleDeleteDelegate(block);
    EXPECT_EQ(standin::GetCounters().liveStrings, 3);
}

TEST_F(FrameworkTest, AllocatorRecordsSizesInOrder)
{
    standin::RecordMemoryEvents(true);
    void* a = Q7Memory::RTLCompatibleNewDelegate(24);
    void* b = Q7Memory::RTLCompatibleNewDelegate(100);
    Q7Memory::RTLCompatibleDeleteDelegate(a);
    Q7Memory::RTLCompatibleDeleteDelegate(b);
    Q7Memory::RTLCompatibleDeleteDelegate(nullptr);
    standin::RecordMemoryEvents(false);
    const auto events = standin::MemoryEvents();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_TRUE(events[0].isNew && events[0].size == 24);
    EXPECT_TRUE(events[1].isNew && events[1].size == 100);
    EXPECT_TRUE(!events[2].isNew && events[2].size == 24 && events[2].block == a);
    EXPECT_TRUE(!events[3].isNew && events[3].size == 100);
}

// Blocks of 2 MB and more live in their own mappings, and the last one given
// back is kept for the next: for the counters, the event log and the caller
// they are blocks like any other, writable to their last byte.
TEST_F(FrameworkTest, LargeBlocksAreCountedLoggedAndWholeLikeSmallOnes)
{
    // Around the 2 MB boundary (header and block in exactly one page, or one
    // byte more), a table buffer, and one larger than the kept block.
    const std::size_t sizes[] = {2 * kMiB - 16, 2 * kMiB - 15, 2 * kMiB, kTableBuffer, 9 * kMiB};
    standin::RecordMemoryEvents(true);
    std::vector<void*> blocks;
    std::size_t bytes = 0;
    for (std::size_t size : sizes) {
        auto* block = static_cast<unsigned char*>(Q7Memory::RTLCompatibleNewDelegate(size));
        std::memset(block, static_cast<int>(size & 0xFF), size);
        blocks.push_back(block);
        bytes += size;
    }
    EXPECT_EQ(standin::GetCounters().liveBytes, bytes);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const auto* block = static_cast<const unsigned char*>(blocks[i]);
        EXPECT_EQ(block[0], sizes[i] & 0xFF);
        EXPECT_EQ(block[sizes[i] - 1], sizes[i] & 0xFF) << "the other blocks overlap block " << i;
    }
    for (void* block : blocks)
        Q7Memory::RTLCompatibleDeleteDelegate(block);
    // Again, now that one block is kept: taken for the first request, as long
    // as it is long enough.
    for (std::size_t size : sizes) {
        void* block = Q7Memory::RTLCompatibleNewDelegate(size);
        std::memset(block, 1, size);
        Q7Memory::RTLCompatibleDeleteDelegate(block);
    }
    standin::RecordMemoryEvents(false);

    const auto events = standin::MemoryEvents();
    const std::size_t n = std::size(sizes);
    ASSERT_EQ(events.size(), 4 * n);
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_TRUE(events[i].isNew && events[i].size == sizes[i] && events[i].block == blocks[i]);
        EXPECT_TRUE(!events[n + i].isNew && events[n + i].size == sizes[i] && events[n + i].block == blocks[i]);
        EXPECT_TRUE(events[2 * n + 2 * i].isNew && events[2 * n + 2 * i].size == sizes[i]);
        EXPECT_TRUE(!events[2 * n + 2 * i + 1].isNew && events[2 * n + 2 * i + 1].size == sizes[i]);
    }
    const auto counters = standin::GetCounters();
    EXPECT_EQ(counters.allocations, 2 * n);
    EXPECT_EQ(counters.frees, 2 * n);
    EXPECT_EQ(counters.liveBlocks, 0u);
    EXPECT_EQ(counters.liveBytes, 0u);
}

// The kept block serves the next table buffer already resident: no page
// fault at all, where a fresh one takes two (huge pages) to about a thousand.
// An armed fault fails the request before the kept block is touched.
// Under the address sanitizer large blocks come from malloc (so that its
// quarantine and shadow see them), and there is no block kept for reuse.
#ifndef CORVANE_UNDER_ASAN
TEST_F(FrameworkTest, AFreedLargeBlockServesTheNextWithoutPageFaults)
{
    void* first = Q7Memory::RTLCompatibleNewDelegate(kTableBuffer);
    std::memset(first, 1, kTableBuffer);
    Q7Memory::RTLCompatibleDeleteDelegate(first);

    standin::FailAllocationAt(1);
    EXPECT_THROW(Q7Memory::RTLCompatibleNewDelegate(kTableBuffer), std::bad_alloc);
    const long before = MinorFaults();
    void* second = Q7Memory::RTLCompatibleNewDelegate(kTableBuffer);
    std::memset(second, 2, kTableBuffer);
    const long faults = MinorFaults() - before;
    Q7Memory::RTLCompatibleDeleteDelegate(second);
    EXPECT_EQ(second, first);
    EXPECT_LE(faults, 1);
    EXPECT_EQ(standin::GetCounters().allocations, 2u);
    EXPECT_EQ(standin::GetCounters().liveBytes, 0u);
}
#endif

// The process's address space in bytes (VmSize, which RLIMIT_AS bounds).
[[maybe_unused]] std::size_t AddressSpace()
{
    std::size_t pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%zu", &pages) != 1)
            pages = 0;
        std::fclose(f);
    }
    return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Where address space is short of a block's mapping (the block plus 2 MB for
// the alignment) but not of the block itself, malloc serves it. A freed block
// longer than a few table buffers is not kept: its address space goes back at
// once. (Under the address sanitizer every block comes from malloc and sits
// in its quarantine once freed, and the sanitizer's own reservations do not
// survive an address-space limit.)
#ifndef CORVANE_UNDER_ASAN
TEST_F(FrameworkTest, LargeBlocksFallBackToMallocAndLongOnesAreNotKept)
{
    constexpr std::size_t kLong = 20 * kMiB;  // longer than any block kept
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &limit), 0);
    const rlimit tight{AddressSpace() + kLong + kMiB, limit.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    void* block = nullptr;
    try {
        block = Q7Memory::RTLCompatibleNewDelegate(kLong);
        std::memset(block, 3, kLong);
    } catch (const std::bad_alloc&) {
    }
    setrlimit(RLIMIT_AS, &limit);
    ASSERT_NE(block, nullptr) << "refused where malloc has room for the block";
    EXPECT_EQ(standin::GetCounters().liveBytes, kLong);
    Q7Memory::RTLCompatibleDeleteDelegate(block);

    const std::size_t before = AddressSpace();
    block = Q7Memory::RTLCompatibleNewDelegate(kLong);
    EXPECT_GE(AddressSpace(), before + kLong);
    Q7Memory::RTLCompatibleDeleteDelegate(block);
    EXPECT_LE(AddressSpace(), before) << "a freed 20 MB block is kept";
    EXPECT_EQ(standin::GetCounters().liveBlocks, 0u);
}
#endif

// Sizes so large that the header would wrap around: refused, not a short block.
TEST_F(FrameworkTest, SizesThatCannotBeServedThrowAndCountNothing)
{
    for (std::size_t size : {SIZE_MAX, SIZE_MAX - 15})
        EXPECT_THROW(Q7Memory::RTLCompatibleNewDelegate(size), std::bad_alloc) << size;
    EXPECT_EQ(standin::GetCounters().allocations, 0u);
    EXPECT_EQ(standin::GetCounters().liveBlocks, 0u);
}

} // namespace

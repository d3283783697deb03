// The stand-in framework itself: the string class and the allocator's
// bookkeeping that the other tests rely on.

#include <gtest/gtest.h>

#include <new>

#include "host/Q7Memory.h"
#include "host/StandIn.h"
#include "host/WideString.h"

namespace {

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

} // namespace

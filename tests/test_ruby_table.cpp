// The table record: Reserve and Append keep the table whole when a copy fails;
// Clear releases the strings in order.

#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "standin/controls/StandInControls.h"
#include "ruby/RubyTable.h"

namespace {

// Fixture: each test starts from zeroed counters and a new empty table, and TearDown requires
// every heap block and every string to have been given back once the table is deleted.
class RubyTableTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        standin::ResetCounters();
        table_ = RubyTable::New();
    }
    void TearDown() override
    {
        // The table is deleted before the counters are read so that its buffer and strings no
        // longer count as live; the reset afterwards gives the next test a clean start.
        RubyTable::Delete(table_);
        const auto counters = standin::GetCounters();
        EXPECT_EQ(counters.liveBlocks, 0u);
        EXPECT_EQ(counters.liveStrings, 0);
        standin::ResetCounters();
    }

    RubyTable* table_ = nullptr;
};

TEST_F(RubyTableTest, ReserveTakesExactlyOneBufferAndAppendsStayInPlace)
{
    table_->Reserve(3);
    WideString* buffer = table_->data;
    // The allocation count is taken after Reserve, so the equality below shows that the three
    // appends into the reserved room allocated nothing.
    const auto allocations = standin::GetCounters().allocations;
    table_->Append(WideString(L"yī", WideString::kWholeWideText));
    table_->Append(WideString("1", -1));
    table_->Append(WideString("YI1,01;", -1));
    EXPECT_EQ(table_->data, buffer);
    EXPECT_EQ(table_->capacity, 3u);
    EXPECT_EQ(table_->elementCount, 3u);
    EXPECT_EQ(standin::GetCounters().allocations, allocations);
    EXPECT_EQ(table_->data[2].ToUtf8(), "YI1,01;");
    table_->Reserve(2);  // already room: nothing changes
    EXPECT_EQ(table_->data, buffer);
}

TEST_F(RubyTableTest, FailingCopyStoresNothing)
{
    table_->Reserve(4);
    table_->Append(WideString("a", -1));
    // This arms the first string copy from now on to fail, so Append's copy of "b" throws and
    // elementCount stays 1. The next append then fills slot 1 with "c".
    standin::FailStringCopyAt(1);
    EXPECT_THROW(table_->Append(WideString("b", -1)), std::bad_alloc);
    EXPECT_EQ(table_->elementCount, 1u);
    table_->Append(WideString("c", -1));
    EXPECT_EQ(table_->data[1].ToUtf8(), "c");
}

TEST_F(RubyTableTest, GrowingKeepsTheStringsAndSurvivesAFailedMove)
{
    for (const char* s : {"a", "b", "c"})
        table_->Append(WideString(s, -1));
    // The starting capacity is not fixed by the test, so the loop fills whatever room is left.
    // That way the next append has to grow the buffer.
    const uint32_t capacity = table_->capacity;
    for (uint32_t i = table_->elementCount; i < capacity; ++i)
        table_->Append(WideString("x", -1));

    // The next append must move the strings; the second copy fails.
    standin::FailStringCopyAt(2);
    // After the failed move, the capacity, count and old contents must be unchanged, which shows
    // the old buffer is still the one in use.
    EXPECT_THROW(table_->Append(WideString("d", -1)), std::bad_alloc);
    EXPECT_EQ(table_->capacity, capacity);
    EXPECT_EQ(table_->elementCount, capacity);
    EXPECT_EQ(table_->data[1].ToUtf8(), "b");

    // Only one failure was armed, so this retry grows normally. Index 0 keeps "a", and "d" lands
    // at the old capacity.
    table_->Append(WideString("d", -1));
    EXPECT_EQ(table_->elementCount, capacity + 1);
    EXPECT_EQ(table_->data[0].ToUtf8(), "a");
    EXPECT_EQ(table_->data[capacity].ToUtf8(), "d");
}

TEST_F(RubyTableTest, ClearDestroysTheStringsFromIndexZeroUpThenGivesTheBufferBack)
{
    // Text too long to live inside a string: each destruction gives back a
    // block of its own, so the allocator's log shows the order.
    for (const char* s : {"first long string", "second long string", "third long string"})
        table_->Append(WideString(s, -1));
    std::vector<const void*> expected;
    for (uint32_t i = 0; i < table_->elementCount; ++i) {
        ASSERT_FALSE(table_->data[i].IsInline());
        expected.push_back(table_->data[i].Units());
    }
    // The buffer itself must be freed last, after the strings' text blocks in index order.
    expected.push_back(table_->data);

    standin::RecordMemoryEvents(true);
    table_->Clear();
    standin::RecordMemoryEvents(false);
    std::vector<const void*> freed;
    for (const standin::MemoryEvent& event : standin::MemoryEvents()) {
        // Clear may only give memory back, never take any.
        EXPECT_FALSE(event.isNew);
        freed.push_back(event.block);
    }
    EXPECT_EQ(freed, expected);
    EXPECT_EQ(table_->data, nullptr);
    EXPECT_EQ(table_->elementCount, 0u);
    EXPECT_EQ(table_->capacity, 0u);
}

} // namespace

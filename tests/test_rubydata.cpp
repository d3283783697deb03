// The ruby service: its allocations, getters, and what a failed construction
// leaves behind.

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "standin/controls/StandInControls.h"
#include "ruby/Rubydata.h"
#include "tests/HostView.h"

namespace {

// Fixture that checks after every test that no heap block and no string is still live, so each
// test must destroy every object it creates.
class RubydataTest : public ::testing::Test
{
protected:
    void SetUp() override { standin::ResetCounters(); }
    void TearDown() override
    {
        const auto counters = standin::GetCounters();
        EXPECT_EQ(counters.liveBlocks, 0u) << "a heap block leaked";
        EXPECT_EQ(counters.liveStrings, 0) << "a string leaked";
        standin::ResetCounters();
    }

    // CreateRubydata returns an interface pointer, and the cast gives the tests access to the
    // owner and table fields.
    static Rubydata* Create(IZyUnknown* owner) { return static_cast<Rubydata*>(CreateRubydata(owner)); }

    // The owner counts the AddRef, Release and QueryInterface calls made on it; the last test
    // expects all three counts to be zero.
    standin::CountingOwner owner_;
};

TEST_F(RubydataTest, CreationAsksForObjectThenRecordThenOneFullBuffer)
{
    standin::RecordMemoryEvents(true);
    Rubydata* data = Create(&owner_);
    standin::RecordMemoryEvents(false);

    EXPECT_EQ(SizeOfRubydata(), 24u);
    const auto events = standin::MemoryEvents();
    // Exactly three blocks are allowed: the 24-byte object, the table record and a single buffer
    // for the whole table. Any string that allocated its own text would add more events here.
    ASSERT_EQ(events.size(), 3u) << "no string may allocate";
    EXPECT_EQ(events[0].size, 24u);
    EXPECT_EQ(events[0].block, data);
    EXPECT_EQ(events[1].size, sizeof(RubyTable));
    EXPECT_EQ(events[1].block, data->table);
    // 125412 is six strings per code point over U+4E00..U+9FA5: 0x9FA5 - 0x4E00 + 1 = 20902 code
    // points, times 6.
    EXPECT_EQ(events[2].size, sizeof(WideString) * 125412);
    EXPECT_EQ(events[2].block, data->table->data);
    EXPECT_EQ(data->table->capacity, 125412u);
    EXPECT_EQ(data->owner, &owner_);
    // Because no string allocated during creation, the live string count must equal the number of
    // strings appended.
    EXPECT_EQ(static_cast<int64_t>(data->table->elementCount), standin::GetCounters().liveStrings);

    // The counters are reset so that destruction is measured alone. liveStrings then drops below
    // zero by exactly the number of strings destroyed, and the frees come buffer first, then
    // record, then object.
    standin::ResetCounters();
    standin::RecordMemoryEvents(true);
    const int64_t strings = data->table->elementCount;
    DestroyRubydata(data);
    standin::RecordMemoryEvents(false);
    const auto freed = standin::MemoryEvents();
    ASSERT_EQ(freed.size(), 3u);
    EXPECT_EQ(freed[0].size, sizeof(WideString) * 125412);  // buffer, record, object
    EXPECT_EQ(freed[1].size, sizeof(RubyTable));
    EXPECT_EQ(freed[2].size, 24u);
    EXPECT_EQ(standin::GetCounters().liveStrings, -strings);
    standin::ResetCounters();
    // Destroying a null pointer and calling the aux callback must free nothing.
    DestroyRubydata(nullptr);
    RubydataAuxCallback();
    EXPECT_EQ(standin::GetCounters().frees, 0u);
}

// Every getter and every class of code point: inside the table the exact
// stored string, outside an empty one, including the values whose unchecked
// 32-bit index (c * 6 - 0x4E00 * 6 + field) would wrap around into the table.
TEST_F(RubydataTest, GettersAnswerExactlyInsideAndEmptyOutside)
{
    Rubydata* data = Create(&owner_);
    ASSERT_EQ(data->table->elementCount, kRubyTableCapacity);
    auto* view = hostview::As<hostview::CorvaneData>(data);
    using Slot = WideString (hostview::CorvaneData::*)(const uint32_t&);
    const struct { Slot slot; uint32_t field; } getters[] = {
        {&hostview::CorvaneData::Slot3, 5}, {&hostview::CorvaneData::Slot4, 0},
        {&hostview::CorvaneData::Slot5, 1}, {&hostview::CorvaneData::Slot6, 2},
        {&hostview::CorvaneData::Slot7, 3}, {&hostview::CorvaneData::Slot8, 4},
    };

    uint64_t wrong = 0;
    for (uint32_t c = 0x4E00; c <= 0x9FA5; ++c) {
        for (const auto& g : getters) {
            // Code point c's six strings form a row starting at (c - 0x4E00) * 6, and each getter
            // reads one fixed field of that row.
            const WideString& stored = data->table->data[(c - 0x4E00) * 6 + g.field];
            if ((view->*g.slot)(c) != stored && wrong++ < 5)
                ADD_FAILURE() << std::hex << "U+" << c << " field " << g.field;
        }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(view->Slot4(0x4E00).ToUtf8(), "yī");
    EXPECT_EQ(view->Slot3(0x4E00).ToUtf8(), "YI1,01;");
    EXPECT_EQ(view->Slot7(0x4E86).ToUtf8(), "·ㄌㄜ");
    EXPECT_EQ(view->Slot8(0x9FA5).ToUtf8(), "26");
    EXPECT_EQ(view->Slot3(0x9FA5).ToUtf8(), "YU4,26;");

    // These code points lie outside U+4E00..U+9FA5. wrapsIntoTable marks those whose 32-bit index
    // still lands inside the table, and the test expects an empty answer for them too.
    const struct { uint32_t c; bool wrapsIntoTable; } outside[] = {
        {0, false}, {0x41, false}, {0x4DFF, false},             // below
        {0x9FA6, false}, {0xFFFF, false}, {0x10000, false},      // above
        {0x10FFFF, false}, {0x110000, false},
        {0x4E00u * 6, false}, {0xFFFFFFFF, false},
        {0x80004E00, true},               // index = field: the row of U+4E00
        {0x80009FA5, true},               // the row of U+9FA5
        {0x4E00u + 0x2AAAAAAB, true},     // index = field + 2
        {0x4E00u + 0xD5555555, true},     // index = field - 2 for fields 2 to 5
    };
    for (const auto& o : outside) {
        bool wraps = false;
        for (const auto& g : getters) {
            // Worked numbers, modulo 2^32: 0x80004E00 * 6 - 0x4E00 * 6 = 0x80000000 * 6 =
            // 0x300000000, which wraps to 0. 0x2AAAAAAB * 6 = 0x100000002 wraps to 2. 0xD5555555 *
            // 6 wraps to 0xFFFFFFFE, that is -2, so only fields 2 to 5 land inside the table.
            wraps |= o.c * 6u - 0x4E00u * 6u + g.field < kRubyTableCapacity;
            EXPECT_TRUE((view->*g.slot)(o.c).IsEmpty()) << std::hex << o.c << " field " << g.field;
        }
        // This checks the case list itself, so a mislabelled entry fails here instead of quietly
        // testing nothing.
        EXPECT_EQ(wraps, o.wrapsIntoTable) << std::hex << o.c;
    }
    DestroyRubydata(data);
}

TEST_F(RubydataTest, GetterCallsAllocateNothingAndHandOutCopies)
{
    Rubydata* data = Create(&owner_);
    ASSERT_EQ(data->table->elementCount, kRubyTableCapacity);
    auto* view = hostview::As<hostview::CorvaneData>(data);
    using Slot = WideString (hostview::CorvaneData::*)(const uint32_t&);
    const Slot slots[] = {&hostview::CorvaneData::Slot3, &hostview::CorvaneData::Slot4,
                          &hostview::CorvaneData::Slot5, &hostview::CorvaneData::Slot6,
                          &hostview::CorvaneData::Slot7, &hostview::CorvaneData::Slot8};

    // Every string of the table, handed out once.
    const auto before = standin::GetCounters();
    // This reads all 125412 strings once. Neither the allocation count nor the live string count
    // may change across these calls.
    for (uint32_t c = kRubyFirstCodePoint; c <= kRubyLastCodePoint; ++c) {
        for (Slot slot : slots) {
            const WideString answer = (view->*slot)(c);
            (void)answer;
        }
    }
    const auto after = standin::GetCounters();
    EXPECT_EQ(after.allocations, before.allocations);
    EXPECT_EQ(after.liveStrings, before.liveStrings);

    // A copy: changing it leaves the stored string as it was.
    WideString pinyin = view->Slot4(0x4E00);
    // The returned copy must not point at the stored string's units. Overwriting the copy must
    // leave slot 0 and later answers for U+4E00 as they were.
    EXPECT_NE(pinyin.Units(), data->table->data[0].Units());
    pinyin = WideString(L"changed", WideString::kWholeWideText);
    EXPECT_EQ(view->Slot4(0x4E00).ToUtf8(), "yī");
    EXPECT_EQ(data->table->data[0].ToUtf8(), "yī");
    DestroyRubydata(data);
}

TEST_F(RubydataTest, GetterSlotsFollowTheInterfaceOrder)
{
    Rubydata* data = Create(&owner_);
    ASSERT_EQ(data->table->elementCount, kRubyTableCapacity);
    auto* view = hostview::As<hostview::CorvaneData>(data);
    // U+4E00's six strings all differ, so each slot is told apart.
    const uint32_t c = 0x4E00;
    const WideString* row = data->table->data;
    // All six fields of U+4E00 must differ, or a slot wired to the wrong field could still pass
    // the checks below.
    for (uint32_t i = 0; i < kRubyFieldsPerRow; ++i) {
        for (uint32_t j = i + 1; j < kRubyFieldsPerRow; ++j)
            ASSERT_NE(row[i], row[j]) << "fields " << i << " and " << j;
    }
    // The slots follow the interface order, in which the sort key (field 5) comes before pinyin
    // (field 0).
    EXPECT_EQ(view->Slot3(c), row[5]);  // GetSortKey comes first
    EXPECT_EQ(view->Slot4(c), row[0]);  // GetPinyin
    EXPECT_EQ(view->Slot5(c), row[1]);  // GetPinyinCapitalized
    EXPECT_EQ(view->Slot6(c), row[2]);  // GetPinyinUpper
    EXPECT_EQ(view->Slot7(c), row[3]);  // GetZhuyin
    EXPECT_EQ(view->Slot8(c), row[4]);  // GetStrokeCount
    DestroyRubydata(data);
}

TEST_F(RubydataTest, TwoObjectsHoldTwoTables)
{
    standin::CountingOwner other;
    Rubydata* first = Create(&owner_);
    Rubydata* second = Create(&other);
    // Each object owns its own record and its own buffer.
    EXPECT_NE(first->table, second->table);
    EXPECT_NE(first->table->data, second->table->data);
    // The second object's answers, through its getters and in its table.
    const auto answers = [second] {
        std::vector<std::string> out;
        // This samples every 997th code point, comparing the getter answers with the pinyin stored
        // in the second object's own table.
        for (uint32_t c = kRubyFirstCodePoint; c <= kRubyLastCodePoint; c += 997) {
            out.push_back(second->GetPinyin(c).ToUtf8());
            out.push_back(second->GetSortKey(c).ToUtf8());
            out.push_back(second->table->data[(c - kRubyFirstCodePoint) * kRubyFieldsPerRow].ToUtf8());
        }
        return out;
    };
    const std::vector<std::string> before = answers();
    for (const std::string& answer : before)
        EXPECT_FALSE(answer.empty());
    // Destroying the first object must leave every sampled answer of the second object unchanged.
    DestroyRubydata(first);
    EXPECT_EQ(answers(), before);
    DestroyRubydata(second);
}

// Each failure point: the exception reaches the caller and nothing is left.
TEST_F(RubydataTest, FailedConstructionReleasesEverything)
{
    // A probe creation learns how many strings a full table holds, and that count sets the string
    // fault positions.
    Rubydata* probe = Create(&owner_);
    const uint64_t strings = probe->table->elementCount;
    DestroyRubydata(probe);
    standin::ResetCounters();

    // Each fault arms one failure at the at-th event of its kind. Allocations 1 to 3 are the
    // object, the record and the buffer, in the order the creation test showed.
    struct Fault { const char* what; void (*arm)(uint64_t); uint64_t at; };
    std::vector<Fault> faults = {
        {"object block", standin::FailAllocationAt, 1},
        {"table record", standin::FailAllocationAt, 2},
        {"string buffer", standin::FailAllocationAt, 3},
    };
    // String faults are placed at the first, second, seventh, 601st, middle and last string. The
    // range check drops any position beyond the string count.
    for (uint64_t n : {uint64_t{1}, uint64_t{2}, uint64_t{7}, uint64_t{601}, strings / 2, strings}) {
        if (n >= 1 && n <= strings) {
            faults.push_back({"string construction", standin::FailStringConstructionAt, n});
            faults.push_back({"append copy", standin::FailStringCopyAt, n});
        }
    }
    for (const Fault& fault : faults) {
        SCOPED_TRACE(std::string(fault.what) + " #" + std::to_string(fault.at));
        fault.arm(fault.at);
        // The bad_alloc must reach the caller. Afterwards every allocation must have a matching
        // free and no string may be live.
        EXPECT_THROW(CreateRubydata(&owner_), std::bad_alloc);
        const auto counters = standin::GetCounters();
        EXPECT_EQ(counters.liveBlocks, 0u);
        EXPECT_EQ(counters.liveStrings, 0);
        EXPECT_EQ(counters.allocations, counters.frees);
        standin::ResetCounters();

        // The next creation builds a complete table.
        Rubydata* data = Create(&owner_);
        // A creation right after a failure must build a whole table, which shows that no fault
        // stays armed.
        EXPECT_EQ(data->table->elementCount, strings);
        DestroyRubydata(data);
        standin::ResetCounters();
    }
    // Neither construction nor its failures may call AddRef, Release or QueryInterface on the
    // owner.
    EXPECT_EQ(owner_.addRefs + owner_.releases + owner_.queries, 0);
}

} // namespace

// A failure at any string of the table's construction: at the first and last
// string of every builder, at the first and last of the table, and at every
// 997th string between. Each time the exception reaches the caller of
// CreateRubydata, nothing stays behind, and the next creation builds the whole
// table again.

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "standin/controls/StandInControls.h"
#include "ruby/Rubydata.h"
#include "tests/Sanitizers.h"

namespace {

constexpr uint64_t kStrings = kRubyTableCapacity;       // 125,412
constexpr uint64_t kStringsPerBuilder = 100 * kRubyFieldsPerRow;
constexpr uint64_t kBuilders = 210;

static_assert((kBuilders - 1) * kStringsPerBuilder < kStrings && kStrings <= kBuilders * kStringsPerBuilder,
              "the last builder appends the rest");

// The strings (1-based, in the order they are made) at which to fail.
std::vector<uint64_t> FailurePoints()
{
    std::set<uint64_t> points = {1, kStrings};
    for (uint64_t k = 0; k < kBuilders; ++k) {
        points.insert(k * kStringsPerBuilder + 1);
        points.insert(std::min((k + 1) * kStringsPerBuilder, kStrings));
    }
    for (uint64_t n = 997; n < kStrings; n += 997)
        points.insert(n);
    return {points.begin(), points.end()};
}

// Under the sanitizers a complete rebuild after every failure is slow; there
// only every k-th failure is followed by one (the first and the last always are).
#if defined(CORVANE_UNDER_ASAN) || defined(CORVANE_UNDER_TSAN)
constexpr std::size_t kRebuildEvery = 8;
#else
constexpr std::size_t kRebuildEvery = 1;
#endif

struct Kind
{
    const char* name;
    void (*arm)(uint64_t);
    // The string counters just after the n-th string failed.
    uint64_t constructionsAt(uint64_t n) const { return n; }
    uint64_t copiesAt(uint64_t n) const { return failsCopy ? n : n - 1; }
    bool failsCopy;
};

void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

const Kind kKinds[] = {
    {"construction", standin::FailStringConstructionAt, false},  // the temporary from the literal
    {"append", standin::FailStringCopyAt, true},                 // its copy into the table
};

class ConstructionFaultTest : public ::testing::TestWithParam<Kind>
{
protected:
    void SetUp() override { standin::ResetCounters(); }
    void TearDown() override { standin::ResetCounters(); }
};

std::vector<std::u16string> TableText(const Rubydata& data)
{
    std::vector<std::u16string> text;
    text.reserve(data.table->elementCount);
    for (uint32_t i = 0; i < data.table->elementCount; ++i)
        text.emplace_back(data.table->data[i].Units(), data.table->data[i].Length());
    return text;
}

TEST_P(ConstructionFaultTest, EveryFailurePointLeavesNothingAndTheNextTableIsWhole)
{
    const Kind kind = GetParam();
    standin::CountingOwner owner;

    auto* reference = static_cast<Rubydata*>(CreateRubydata(&owner));
    ASSERT_EQ(reference->table->elementCount, kStrings);
    const std::vector<std::u16string> expected = TableText(*reference);
    DestroyRubydata(reference);
    standin::ResetCounters();

    const std::vector<uint64_t> points = FailurePoints();
    ASSERT_EQ(points.size(), 545u);  // 420 builder ends and 125 multiples of 997, none shared
    for (std::size_t p = 0; p < points.size(); ++p) {
        const uint64_t n = points[p];
        SCOPED_TRACE(std::string(kind.name) + " fails at string " + std::to_string(n));

        kind.arm(n);
        EXPECT_THROW(CreateRubydata(&owner), std::bad_alloc);
        auto c = standin::GetCounters();
        // The builders stopped at the failing string, and everything made
        // before it was released: the strings, the buffer, the record, the object.
        EXPECT_EQ(c.stringConstructions, kind.constructionsAt(n));
        EXPECT_EQ(c.stringCopies, kind.copiesAt(n));
        EXPECT_EQ(c.liveStrings, 0);
        EXPECT_EQ(c.liveBlocks, 0u);
        EXPECT_EQ(c.liveBytes, 0u);
        EXPECT_EQ(c.allocations, 3u);
        EXPECT_EQ(c.frees, 3u);
        standin::ResetCounters();
        if (HasFailure())
            break;  // one failing point tells the story; the rest would repeat it

        if (p % kRebuildEvery != 0 && p + 1 != points.size())
            continue;
        auto* data = static_cast<Rubydata*>(CreateRubydata(&owner));
        ASSERT_EQ(data->table->elementCount, kStrings);
        EXPECT_EQ(standin::GetCounters().liveStrings, static_cast<int64_t>(kStrings));
        EXPECT_TRUE(TableText(*data) == expected) << "the rebuilt table differs";
        DestroyRubydata(data);
        c = standin::GetCounters();
        EXPECT_EQ(c.liveStrings, 0);
        EXPECT_EQ(c.liveBlocks, 0u);
        standin::ResetCounters();
    }
    EXPECT_EQ(owner.addRefs + owner.releases + owner.queries, 0) << "construction touches no owner";
}

INSTANTIATE_TEST_SUITE_P(TableStrings, ConstructionFaultTest, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

} // namespace

// Many Rubydata objects used from many threads at once. The service takes no
// locks: each object's table is written only while it is constructed, and the
// getters only read it, so concurrent creation, reading and destruction of
// separate objects, and concurrent reading of one object, must need none.
// Run under ThreadSanitizer as well (tools/run-tests.sh).

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "standin/controls/StandInControls.h"
#include "ruby/ICorvaneData.h"
#include "ruby/Rubydata.h"

namespace {

constexpr int kObjects = 16;
constexpr int kThreads = 8;

using Getter = WideString (ICorvaneData::*)(const uint32_t&);

struct GetterField
{
    Getter getter;
    uint32_t field;
};

const GetterField kGetters[] = {
    {&ICorvaneData::GetSortKey, kSortKeyField},
    {&ICorvaneData::GetPinyin, kPinyinField},
    {&ICorvaneData::GetPinyinCapitalized, kPinyinCapitalizedField},
    {&ICorvaneData::GetPinyinUpper, kPinyinUpperField},
    {&ICorvaneData::GetZhuyin, kZhuyinField},
    {&ICorvaneData::GetStrokeCount, kStrokeCountField},
};

// Runs body(t) on kThreads threads and waits for all of them.
template <class Body>
void OnThreads(Body body)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(body, t);
    for (std::thread& thread : threads)
        thread.join();
}

TEST(RubydataThreads, SixteenObjectsReadFromEightThreadsAnswerExactly)
{
    standin::ResetCounters();
    standin::CountingOwner owner;

    // The reference: one object built alone, its strings copied out.
    std::vector<WideString> expected;
    {
        auto* reference = static_cast<Rubydata*>(CreateRubydata(&owner));
        ASSERT_EQ(reference->table->elementCount, kRubyTableCapacity);
        expected.assign(reference->table->data, reference->table->data + reference->table->elementCount);
        DestroyRubydata(reference);
    }
    // A few quoted values, so that the reference itself is known good.
    EXPECT_EQ(expected[0].ToUtf8(), "yī");                     // U+4E00 pinyin
    EXPECT_EQ(expected[5].ToUtf8(), "YI1,01;");                // U+4E00 sort key
    EXPECT_EQ(expected[807].ToUtf8(), "·ㄌㄜ");                // U+4E86 zhuyin
    EXPECT_EQ(expected[125410].ToUtf8(), "26");                // U+9FA5 stroke count
    EXPECT_EQ(expected[125411].ToUtf8(), "YU4,26;");           // U+9FA5 sort key
    EXPECT_EQ(expected[(0x9FA5 - 0x4E00) * 6].ToUtf8(), "yù");  // U+9FA5 pinyin

    // Created concurrently, two objects per thread.
    std::vector<Rubydata*> objects(kObjects, nullptr);
    OnThreads([&](int t) {
        for (int i = t; i < kObjects; i += kThreads)
            objects[i] = static_cast<Rubydata*>(CreateRubydata(&owner));
    });

    // Every thread reads every object, each starting at a different one, so
    // that several threads read the same object at the same time.
    std::atomic<uint64_t> calls{0};
    std::atomic<uint64_t> mismatches{0};
    std::vector<std::string> firstMismatch(kThreads);
    OnThreads([&](int t) {
        uint64_t ownCalls = 0;
        uint64_t ownMismatches = 0;
        for (int k = 0; k < kObjects; ++k) {
            ICorvaneData* data = objects[(t * kObjects / kThreads + k) % kObjects];
            for (uint32_t c = kRubyFirstCodePoint; c <= kRubyLastCodePoint; ++c) {
                const WideString* row = &expected[(c - kRubyFirstCodePoint) * kRubyFieldsPerRow];
                for (const GetterField& g : kGetters) {
                    const WideString answer = (data->*g.getter)(c);
                    ++ownCalls;
                    if (answer != row[g.field] && ownMismatches++ == 0) {
                        char name[16];
                        std::snprintf(name, sizeof name, "U+%04X", c);
                        firstMismatch[t] = std::string(name) + " field " + std::to_string(g.field) + ": \"" +
                                           answer.ToUtf8() + "\", expected \"" + row[g.field].ToUtf8() + "\"";
                    }
                }
            }
        }
        calls += ownCalls;
        mismatches += ownMismatches;
    });
    EXPECT_EQ(calls.load(), uint64_t{kThreads} * kObjects * kRubyTableCapacity);
    EXPECT_EQ(mismatches.load(), 0u);
    for (int t = 0; t < kThreads; ++t)
        EXPECT_TRUE(firstMismatch[t].empty()) << "thread " << t << ": " << firstMismatch[t];

    // Destroyed concurrently; every block and string comes back.
    OnThreads([&](int t) {
        for (int i = t; i < kObjects; i += kThreads)
            DestroyRubydata(objects[i]);
    });
    expected.clear();
    const auto c = standin::GetCounters();
    EXPECT_EQ(c.liveBlocks, 0u);
    EXPECT_EQ(c.liveStrings, 0);
    EXPECT_EQ(owner.addRefs + owner.releases + owner.queries, 0);
    standin::ResetCounters();
}

// Tables made and dropped on every thread at once, one after another: the
// allocator keeps one freed table buffer for the next table, so buffers pass
// between threads all the time; each table must still be whole and its own.
TEST(RubydataThreads, TablesMadeAndDroppedOnEightThreadsAreWholeEachTime)
{
    constexpr int kCyclesPerThread = 4;
    standin::ResetCounters();
    standin::CountingOwner owner;
    std::vector<WideString> expected;
    {
        auto* reference = static_cast<Rubydata*>(CreateRubydata(&owner));
        expected.assign(reference->table->data, reference->table->data + reference->table->elementCount);
        DestroyRubydata(reference);
    }
    ASSERT_EQ(expected.size(), kRubyTableCapacity);

    std::atomic<int> wholeTables{0};
    OnThreads([&](int) {
        for (int cycle = 0; cycle < kCyclesPerThread; ++cycle) {
            auto* data = static_cast<Rubydata*>(CreateRubydata(&owner));
            bool whole = data->table->elementCount == kRubyTableCapacity;
            for (uint32_t i = 0; whole && i < kRubyTableCapacity; ++i)
                whole = data->table->data[i] == expected[i];
            wholeTables += whole ? 1 : 0;
            DestroyRubydata(data);
        }
    });
    EXPECT_EQ(wholeTables.load(), kThreads * kCyclesPerThread);
    expected.clear();
    EXPECT_EQ(standin::GetCounters().liveBlocks, 0u);
    EXPECT_EQ(standin::GetCounters().liveStrings, 0);
    standin::ResetCounters();
}

} // namespace

// Speed of building and tearing down the ruby table, and of a getter call,
// each against the plain operation it should approach.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "host/Q7Memory.h"
#include "host/WideString.h"
#include "standin/controls/StandInControls.h"
#include "ruby/Rubydata.h"

namespace {

// Building the table copies 125,412 strings into one buffer; the baseline is
// a plain copy of the same number of bytes.
void BM_PlainCopyOfTableBytes(benchmark::State& state)
{
    const std::size_t bytes = std::size_t{kRubyTableCapacity} * sizeof(WideString);
    std::vector<char> source(bytes, 1);
    for (auto _ : state) {
        std::unique_ptr<char[]> target(new char[bytes]);
        std::memcpy(target.get(), source.data(), bytes);
        benchmark::DoNotOptimize(target.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_PlainCopyOfTableBytes)->Unit(benchmark::kMicrosecond);

// Counted: the stand-in keeps its test counters (shared atomic updates for
// every string made, copied or destroyed and every block). Uncounted: as a
// host framework without test bookkeeping would run.
void BM_CreateDestroyRubydata(benchmark::State& state)
{
    standin::CountingOwner owner;
    standin::ResetCounters();
    standin::KeepCounters(state.range(0) != 0);
    for (auto _ : state) {
        void* object = CreateRubydata(&owner);
        benchmark::DoNotOptimize(object);
        DestroyRubydata(object);
    }
    // What one object holds, from the stand-in allocator's own count.
    standin::KeepCounters(true);
    const auto before = standin::GetCounters();
    void* object = CreateRubydata(&owner);
    const auto held = standin::GetCounters();
    DestroyRubydata(object);
    state.counters["blocks_per_object"] = static_cast<double>(held.allocations - before.allocations);
    state.counters["bytes_per_object"] = static_cast<double>(held.liveBytes - before.liveBytes);
    standin::KeepCounters(false);
}
BENCHMARK(BM_CreateDestroyRubydata)->ArgName("counted")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

template <typename MakeString>
void StringWorkOfOneTable(MakeString make)
{
    auto* buffer =
        static_cast<WideString*>(Q7Memory::RTLCompatibleNewDelegate(sizeof(WideString) * kRubyTableCapacity));
    for (uint32_t i = 0; i < kRubyTableCapacity; ++i) {
        const WideString temporary = make(i);
        new (buffer + i) WideString(temporary);
    }
    benchmark::DoNotOptimize(buffer);
    for (uint32_t i = 0; i < kRubyTableCapacity; ++i)
        buffer[i].~WideString();
    Q7Memory::RTLCompatibleDeleteDelegate(buffer);
}

// The string work that building any table of 125,412 host strings from
// literals takes, without the plug-in: make each string from its text, copy it
// into a buffer from the host allocator, destroy the temporary; then destroy
// them all and give the buffer back. The floor for CreateRubydata with this
// host string class.
void BM_StringWorkOfOneTable(benchmark::State& state)
{
    static const wchar_t* const kTexts[] = {L"zhōng", L"Zhōng", L"ZHŌNG", L"ㄓㄨㄥ"};
    static const char* const kNarrow[] = {"4", "ZHONG1,04;"};
    standin::KeepCounters(state.range(0) != 0);
    for (auto _ : state) {
        StringWorkOfOneTable([](uint32_t i) {
            const uint32_t field = i % kRubyFieldsPerRow;
            return field < 4 ? WideString(kTexts[field], WideString::kWholeWideText)
                             : WideString(kNarrow[field - 4], -1);
        });
    }
    standin::KeepCounters(false);
}
BENCHMARK(BM_StringWorkOfOneTable)->ArgName("counted")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// The same string work over the table's own 125,412 values, each made from
// its own text (wide for the first four fields, narrow for the last two, as
// the builders do), laid out one after another: 1.6 MB of text, where the
// bundle's merged literals take 0.2 MB. Against BM_StringWorkOfOneTable it
// shows what reading distinct literals adds; against BM_CreateDestroyRubydata
// what the walk through the builders' code adds.
void BM_StringWorkOverTheTablesTexts(benchmark::State& state)
{
    std::vector<wchar_t> wide;
    std::vector<char> narrow;
    std::vector<std::size_t> offsets;
    {
        standin::CountingOwner owner;
        auto* data = static_cast<Rubydata*>(CreateRubydata(&owner));
        for (uint32_t i = 0; i < kRubyTableCapacity; ++i) {
            const WideString& value = data->table->data[i];
            const char16_t* units = value.Units();
            if (i % kRubyFieldsPerRow < 4) {
                offsets.push_back(wide.size());
                wide.insert(wide.end(), units, units + value.Length());  // BMP only: one unit, one character
                wide.push_back(0);
            } else {
                offsets.push_back(narrow.size());
                for (uint32_t k = 0; k < value.Length(); ++k)
                    narrow.push_back(static_cast<char>(units[k]));
                narrow.push_back(0);
            }
        }
        DestroyRubydata(data);
    }
    standin::KeepCounters(state.range(0) != 0);
    for (auto _ : state) {
        StringWorkOfOneTable([&](uint32_t i) {
            return i % kRubyFieldsPerRow < 4 ? WideString(wide.data() + offsets[i], WideString::kWholeWideText)
                                             : WideString(narrow.data() + offsets[i], -1);
        });
    }
    standin::KeepCounters(false);
    state.counters["text_bytes"] = static_cast<double>(wide.size() * sizeof(wchar_t) + narrow.size());
}
BENCHMARK(BM_StringWorkOverTheTablesTexts)->ArgName("counted")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_CopyOneWideString(benchmark::State& state)
{
    const WideString source(L"zhōng", WideString::kWholeWideText);
    standin::KeepCounters(state.range(0) != 0);
    for (auto _ : state) {
        WideString copy(source);
        benchmark::DoNotOptimize(copy);
    }
    standin::KeepCounters(false);
}
BENCHMARK(BM_CopyOneWideString)->ArgName("counted")->Arg(1)->Arg(0);

void BM_GetterCall(benchmark::State& state)
{
    standin::CountingOwner owner;
    auto* data = static_cast<ICorvaneData*>(static_cast<Rubydata*>(CreateRubydata(&owner)));
    uint32_t codePoint = 0x4E2D;
    standin::KeepCounters(state.range(0) != 0);
    for (auto _ : state) {
        WideString s = data->GetPinyin(codePoint);
        benchmark::DoNotOptimize(s);
    }
    standin::KeepCounters(false);
    DestroyRubydata(static_cast<Rubydata*>(data));
}
BENCHMARK(BM_GetterCall)->ArgName("counted")->Arg(1)->Arg(0);

} // namespace

BENCHMARK_MAIN();

// Speed of building and tearing down the ruby table, and of a getter call,
// each against the plain operation it should approach.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "host/StandIn.h"
#include "host/WideString.h"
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

void BM_CreateDestroyRubydata(benchmark::State& state)
{
    standin::CountingOwner owner;
    for (auto _ : state) {
        void* object = CreateRubydata(&owner);
        benchmark::DoNotOptimize(object);
        DestroyRubydata(object);
    }
}
BENCHMARK(BM_CreateDestroyRubydata)->Unit(benchmark::kMicrosecond);

void BM_CopyOneWideString(benchmark::State& state)
{
    const WideString source(L"zhōng", WideString::kWholeWideText);
    for (auto _ : state) {
        WideString copy(source);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CopyOneWideString);

void BM_GetterCall(benchmark::State& state)
{
    standin::CountingOwner owner;
    auto* data = static_cast<ICorvaneData*>(static_cast<Rubydata*>(CreateRubydata(&owner)));
    uint32_t codePoint = 0x4E2D;
    for (auto _ : state) {
        WideString s = data->GetPinyin(codePoint);
        benchmark::DoNotOptimize(s);
    }
    DestroyRubydata(static_cast<Rubydata*>(data));
}
BENCHMARK(BM_GetterCall);

} // namespace

BENCHMARK_MAIN();

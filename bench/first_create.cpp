// The first CreateRubydata in a fresh process against a warm one in the same
// run. Loads the bundle and registers it as the host program does (timed as
// the load), then times one create + destroy (the first: builder code and
// table buffer never touched before), then `kWarmRuns` more; prints the load,
// the first, the median of the warm ones and the minor page faults of each,
// on one line:
//
//   load_us=612 first_us=5080 warm_us=4003 load_faults=80 first_faults=68 warm_faults=0
//
//   first_create [--counters] [BUNDLE]
//
// The stand-in's counters are off unless --counters is given, as a host
// framework without test bookkeeping would run. bench/first_create.sh runs it
// as many fresh processes.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/ImplementationIds.h"
#include "quarvel-host/LoadedPlugIn.h"
#include "standin/controls/StandInControls.h"
#include "ruby/ICorvaneData.h"

namespace {

constexpr int kWarmRuns = 5;

long MinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

struct Sample
{
    double micros;
    long faults;
};

Sample CreateAndDestroy(const standin::RegisteredImplementation& ruby, IZyUnknown* owner)
{
    const long faults = MinorFaults();
    const auto start = std::chrono::steady_clock::now();
    void* object = ruby.create(owner);
    ruby.destroy(object);
    const auto end = std::chrono::steady_clock::now();
    return {std::chrono::duration<double, std::micro>(end - start).count(), MinorFaults() - faults};
}

int Run(const std::string& bundle)
{
    const long loadFaults = MinorFaults();
    const auto loadStart = std::chrono::steady_clock::now();
    LoadedPlugIn plugIn(OpenPlugInBundle(bundle));
    plugIn.Register();
    // Copied: the plug-in's code may register more while it runs, and the
    // registry's records move.
    const standin::RegisteredImplementation* found = plugIn.Registry().Find(kRubydataImpl);
    if (found == nullptr) {
        std::fprintf(stderr, "first_create: the bundle registered no Rubydata\n");
        return 2;
    }
    const standin::RegisteredImplementation ruby = *found;
    const Sample load{
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - loadStart).count(),
        MinorFaults() - loadFaults};

    standin::CountingOwner owner;
    const Sample first = CreateAndDestroy(ruby, &owner);
    std::vector<Sample> warm;
    for (int i = 0; i < kWarmRuns; ++i)
        warm.push_back(CreateAndDestroy(ruby, &owner));
    std::sort(warm.begin(), warm.end(), [](const Sample& a, const Sample& b) { return a.micros < b.micros; });
    const Sample& median = warm[warm.size() / 2];

    std::printf("load_us=%.0f first_us=%.0f warm_us=%.0f load_faults=%ld first_faults=%ld warm_faults=%ld\n",
                load.micros, first.micros, median.micros, load.faults, first.faults, median.faults);
    plugIn.Stop();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string bundle = BUNDLE_EXECUTABLE;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--counters") == 0)
            standin::KeepCounters(true);
        else
            bundle = argv[i];
    }
    try {
        return Run(bundle);
    } catch (const PlugInError& e) {
        std::fprintf(stderr, "first_create: %s\n", e.what());
        return 2;
    }
}

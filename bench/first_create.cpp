// The first CreateRubydata in a fresh process against a warm one in the same
// run. Loads the bundle as the host program does, registers it, then times
// one create + destroy (the first: builder code and table buffer never touched
// before), then `kWarmRuns` more; prints the first, the median of the warm
// ones and the minor page faults of each, on one line:
//
//   first_us=7012 warm_us=1734 first_faults=1090 warm_faults=0
//
//   first_create [--count-strings] [BUNDLE]
//
// The stand-in's string counters are off unless --count-strings is given, as
// a host string class without test bookkeeping would run.
// bench/first_create.sh runs it as many fresh processes.

#include <dlfcn.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/IPlugIn.h"
#include "host/StandIn.h"

namespace {

constexpr int32_t kHostPlugInId = 0x0C0A;
constexpr int32_t kRubydataImpl = 0x1E5D00;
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

} // namespace

int main(int argc, char** argv)
{
    const char* bundle = BUNDLE_EXECUTABLE;
    bool countStrings = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--count-strings") == 0)
            countStrings = true;
        else
            bundle = argv[i];
    }
    standin::CountStrings(countStrings);

    void* library = dlopen(bundle, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "first_create: %s\n", dlerror());
        return 2;
    }
    auto getPlugIn = reinterpret_cast<GetPlugInProc>(dlsym(library, "GetPlugIn"));
    if (getPlugIn == nullptr) {
        std::fprintf(stderr, "first_create: no GetPlugIn in %s\n", bundle);
        return 2;
    }

    standin::Session session;
    standin::SetExecutionContextSession(&session);
    IPlugIn* plugIn = getPlugIn();
    plugIn->SetPlugInId(kHostPlugInId);
    static int hostToken = 0;
    plugIn->InitPlugInFile(&hostToken);
    plugIn->RegisterFactories(kHostPlugInId);
    const standin::RegisteredImplementation* ruby = session.registry.Find(kRubydataImpl);
    if (ruby == nullptr) {
        std::fprintf(stderr, "first_create: the bundle registered no Rubydata\n");
        return 2;
    }

    standin::CountingOwner owner;
    const Sample first = CreateAndDestroy(*ruby, &owner);
    std::vector<Sample> warm;
    for (int i = 0; i < kWarmRuns; ++i)
        warm.push_back(CreateAndDestroy(*ruby, &owner));
    std::sort(warm.begin(), warm.end(), [](const Sample& a, const Sample& b) { return a.micros < b.micros; });
    const Sample& median = warm[warm.size() / 2];

    std::printf("first_us=%.0f warm_us=%.0f first_faults=%ld warm_faults=%ld\n", first.micros, median.micros,
                first.faults, median.faults);
    standin::SetExecutionContextSession(nullptr);
    dlclose(library);
    return 0;
}

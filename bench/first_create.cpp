// The first CreateRubydata in a fresh process against a warm one in the same
// run. Loads the bundle as the host program does and registers it (timed as
// the load), then times one create + destroy (the first: builder code and
// table buffer never touched before), then `kWarmRuns` more; prints the load,
// the first, the median of the warm ones and the minor page faults of each,
// on one line:
//
//   load_us=612 first_us=5080 warm_us=4003 load_faults=80 first_faults=68 warm_faults=0
//
//   first_create [--count-strings] [--populate-text] [BUNDLE]
//
// The stand-in's string counters are off unless --count-strings is given, as
// a host string class without test bookkeeping would run. --populate-text
// maps all of the bundle's code in one call right after loading it (counted
// in the load), to see what the page faults on the code cost the first create.
// bench/first_create.sh runs it as many fresh processes.

#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/IPlugIn.h"
#include "host/StandIn.h"
#include "host/app/LoadedPlugIn.h"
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

// Maps every page of the executable segments of the object loaded at `base`.
void PopulateCode(std::uintptr_t base)
{
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* wanted) {
            if (info->dlpi_addr != *static_cast<std::uintptr_t*>(wanted))
                return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0)
                    continue;
                const std::uintptr_t start = (info->dlpi_addr + segment.p_vaddr) & ~std::uintptr_t{4095};
                const std::uintptr_t end = info->dlpi_addr + segment.p_vaddr + segment.p_memsz;
                if (madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_READ) != 0)
                    std::perror("first_create: madvise");
            }
            return 1;
        },
        &base);
}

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
    bool populateText = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--count-strings") == 0)
            countStrings = true;
        else if (std::strcmp(argv[i], "--populate-text") == 0)
            populateText = true;
        else
            bundle = argv[i];
    }
    standin::CountStrings(countStrings);

    const long loadFaults = MinorFaults();
    const auto loadStart = std::chrono::steady_clock::now();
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

    if (populateText) {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(getPlugIn), &info) != 0)
            PopulateCode(reinterpret_cast<std::uintptr_t>(info.dli_fbase));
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

    const Sample load{
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - loadStart).count(),
        MinorFaults() - loadFaults};

    standin::CountingOwner owner;
    const Sample first = CreateAndDestroy(*ruby, &owner);
    std::vector<Sample> warm;
    for (int i = 0; i < kWarmRuns; ++i)
        warm.push_back(CreateAndDestroy(*ruby, &owner));
    std::sort(warm.begin(), warm.end(), [](const Sample& a, const Sample& b) { return a.micros < b.micros; });
    const Sample& median = warm[warm.size() / 2];

    std::printf("load_us=%.0f first_us=%.0f warm_us=%.0f load_faults=%ld first_faults=%ld warm_faults=%ld\n",
                load.micros, first.micros, median.micros, load.faults, first.faults, median.faults);
    standin::SetExecutionContextSession(nullptr);
    dlclose(library);
    return 0;
}

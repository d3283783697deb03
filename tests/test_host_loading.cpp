// quarvel-host loading plug-ins that go wrong in the loader's own steps: a
// GetPlugIn found only in a library the plug-in needs, or of its own but not
// in its code, an indirect GetPlugIn whose resolver fails, and SIGBUS from
// the plug-in's mapped image or its initialisers, with SIGBUS blocked in the
// signal mask the program inherits or not.

#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "tests/HostRun.h"
#include "tests/Sanitizers.h"

namespace {

struct LoadingCase
{
    const char* name;
    std::string plugIn;
    std::vector<std::string> environment;
    std::vector<int> blockedSignals;
    std::string message;  // the one line on standard error, after "quarvel-host: "
};

TEST(HostLoadingTest, EachFailureEndsWithStatusTwoAndOneLine)
{
    TempDir temp;
    // Copies: the files the runs cut short.
    const std::string cutOnceLoaded = temp.path + "/cut-once-loaded.so";
    const std::string cutOnceLoadedBlocked = temp.path + "/cut-once-loaded-blocked.so";
    const std::string cutWhileLoading = temp.path + "/cut-while-loading.so";
    const std::string image = ReadFile(BUNDLE_EXECUTABLE);
    ASSERT_FALSE(image.empty());
    WriteFile(cutOnceLoaded, image);
    WriteFile(cutOnceLoadedBlocked, image);
    WriteFile(cutWhileLoading, ReadFile(TRUNCATING_INIT_FIXTURE));
    auto cutAfterDlopen = [](const std::string& path) {
        std::vector<std::string> environment = {"LD_PRELOAD=" TRUNCATE_AFTER_DLOPEN_FIXTURE,
                                                "TRUNCATE_AFTER_DLOPEN=" + path};
#ifdef CORVANE_UNDER_ASAN
        environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
#endif
        return environment;
    };
    const std::string changed = ": the file changed while it was being loaded";

    const LoadingCase cases[] = {
        // dlsym through the handle finds the dependency's GetPlugIn, which
        // ends the run with status 0 should it be called
        {"GetPlugIn only in a library it needs", ENTRY_IN_DEPENDENCY_FIXTURE, {}, {},
         "plug-in " ENTRY_IN_DEPENDENCY_FIXTURE " does not export GetPlugIn"},
        // GetPlugIn of its own that is no entry in its code
        {"an indirect GetPlugIn resolving to the C library's abort", RESOLVES_TO_ABORT_FIXTURE, {}, {},
         "plug-in " RESOLVES_TO_ABORT_FIXTURE " exports GetPlugIn, but it resolves outside the plug-in's code"},
        {"GetPlugIn the first address past the code", ENTRY_AT_CODE_END_FIXTURE, {}, {},
         "plug-in " ENTRY_AT_CODE_END_FIXTURE " exports GetPlugIn, but it resolves outside the plug-in's code"},
        // the resolver of an indirect GetPlugIn is the plug-in's code
        {"a resolver that throws", RESOLVER_THROWS_FIXTURE, {}, {},
         "the plug-in failed while loading: the fixture's resolver throws"},
        {"a resolver that calls exit(0)", RESOLVER_EXITS_FIXTURE, {}, {},
         "the plug-in ended the program while loading"},
        // whatever the program's own thread is doing, in the plug-in's code
        // here, a terminate on another thread is that thread's failure
        {"a plug-in thread throws while the program's thread is inside GetPlugIn", THREAD_THROWS_IN_CALL_FIXTURE, {},
         {}, "the plug-in's thread failed: boom from a plug-in thread"},
        // the identity check, the lookup of GetPlugIn and of where it lies
        // read pages that are gone
        {"the file cut to nothing once loaded", cutOnceLoaded, cutAfterDlopen(cutOnceLoaded), {},
         "cannot load plug-in " + cutOnceLoaded + changed},
        {"the file cut to nothing once loaded, SIGBUS blocked", cutOnceLoadedBlocked,
         cutAfterDlopen(cutOnceLoadedBlocked), {SIGBUS}, "cannot load plug-in " + cutOnceLoadedBlocked + changed},
        {"the file cut short by its initialiser, SIGBUS blocked", cutWhileLoading, {}, {SIGBUS},
         "cannot load plug-in " + cutWhileLoading + changed},
        // the file as it was checked: the fault is the plug-in's
        {"an initialiser that faults", BUS_ERROR_INIT_FIXTURE, {}, {},
         "cannot load plug-in " BUS_ERROR_INIT_FIXTURE ": the plug-in's code faulted (SIGBUS) while it was being "
         "loaded"},
        {"an initialiser that faults, SIGBUS blocked", BUS_ERROR_INIT_FIXTURE, {}, {SIGBUS},
         "cannot load plug-in " BUS_ERROR_INIT_FIXTURE ": the plug-in's code faulted (SIGBUS) while it was being "
         "loaded"},
    };
    for (const LoadingCase& c : cases) {
        HostRun run;
        run.args = {"--plugin", c.plugIn, "一"};
        run.environment = c.environment;
        run.blockedSignals = c.blockedSignals;
        const Outcome r = RunHost(run);
        EXPECT_EQ(r.status, 2) << c.name << "\n" << r.err;
        EXPECT_EQ(r.err, "quarvel-host: " + c.message + "\n") << c.name;
        EXPECT_EQ(r.out, "") << c.name;
    }
}

} // namespace

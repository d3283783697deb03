// The loader: a plug-in's path to a loaded library proven to be that file.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quarvel-host/PlugInError.h"
#include "quarvel-host/PlugInLoader.h"
#include "tests/HostRun.h"

namespace {

std::string RealPath(const std::string& path)
{
    char real[PATH_MAX];
    return realpath(path.c_str(), real) != nullptr ? real : "";
}

std::string NameOf(GetPlugInProc entry)
{
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(entry), &info) == 0 || info.dli_fname == nullptr)
        return "";
    return info.dli_fname;
}

// A second bundle opened while the first is loaded is the second file's
// library, never the first's, however each is loaded: by its real path,
// which dladdr then names, or through its descriptor (a path with a '$',
// which the loader would expand; a path whose first library was replaced).
// The bundle's GetPlugIn hands out a plug-in, the second file's none.
TEST(HostOpenBundleTest, ASecondFileLoadedIsTheSecondLibrary)
{
    const TempDir temp;
    const std::string& dir = temp.path;
    const std::string dollar = dir + "/$LIB";
    ASSERT_EQ(mkdir(dollar.c_str(), 0700), 0);
    const std::string bundle = ReadFile(BUNDLE_EXECUTABLE), other = ReadFile(NULL_ENTRY_FIXTURE);
    ASSERT_FALSE(bundle.empty() || other.empty());
    WriteFile(dollar + "/bundle.so", bundle);
    WriteFile(dollar + "/other.so", other);
    WriteFile(dir + "/plug.so", bundle);
    WriteFile(dir + "/other.so", other);

    const struct
    {
        const char* name;
        std::string first;
        std::string second;
        std::string renameOverSecond;  // renamed over `second` once the first is loaded
        bool secondByRealPath;         // dladdr names the second's real path
    } cases[] = {
        {"two files by their paths", BUNDLE_EXECUTABLE, NULL_ENTRY_FIXTURE, "", true},
        {"two files through their descriptors", dollar + "/bundle.so", dollar + "/other.so", "", false},
        {"a file renamed over the first's path", dir + "/plug.so", dir + "/plug.so", dir + "/other.so", false},
    };
    for (const auto& c : cases) {
        const PlugInBundle first = OpenPlugInBundle(c.first);
        if (c.first == BUNDLE_EXECUTABLE) {
            EXPECT_EQ(NameOf(first.Entry()), RealPath(BUNDLE_EXECUTABLE)) << c.name;
        }
        if (!c.renameOverSecond.empty()) {
            ASSERT_EQ(std::rename(c.renameOverSecond.c_str(), c.second.c_str()), 0) << c.name;
        }
        const PlugInBundle second = OpenPlugInBundle(c.second);
        EXPECT_NE(second.Handle(), first.Handle()) << c.name;
        EXPECT_EQ(second.Entry()(), nullptr) << c.name << ": the first library's GetPlugIn";
        EXPECT_NE(first.Entry()(), nullptr) << c.name;
        if (c.secondByRealPath) {
            EXPECT_EQ(NameOf(second.Entry()), RealPath(c.second)) << c.name;
        }
    }
}

void OnBusErrorBefore(int) {}

// The loader handles SIGBUS, unblocked, only while it loads: once the bundle
// is handed out, or the file refused, SIGBUS is blocked or not as it was,
// and its handler is the one before.
TEST(HostOpenBundleTest, SigbusIsAsItWasOnceLoaded)
{
    sigset_t bus;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    sigset_t saved;
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &saved), 0);
    struct sigaction before;
    std::memset(&before, 0, sizeof before);
    before.sa_handler = &OnBusErrorBefore;
    sigemptyset(&before.sa_mask);
    struct sigaction savedAction;
    ASSERT_EQ(sigaction(SIGBUS, &before, &savedAction), 0);
    for (const bool blocked : {true, false}) {
        for (const char* plugIn : {BUNDLE_EXECUTABLE, NO_ENTRY_FIXTURE}) {
            ASSERT_EQ(pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &bus, nullptr), 0);
            try {
                const PlugInBundle bundle = OpenPlugInBundle(plugIn);
            } catch (const PlugInError&) {
                // the library without GetPlugIn
            }
            sigset_t now;
            ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &now), 0);
            EXPECT_EQ(sigismember(&now, SIGBUS), blocked ? 1 : 0) << plugIn << (blocked ? ", blocked" : "");
            struct sigaction action;
            ASSERT_EQ(sigaction(SIGBUS, nullptr, &action), 0);
            EXPECT_EQ(action.sa_handler, &OnBusErrorBefore) << plugIn << (blocked ? ", blocked" : "");
        }
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    sigaction(SIGBUS, &savedAction, nullptr);
}

} // namespace

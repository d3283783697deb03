// LoadedPlugIn: the plug-in's life in the program, registered, started and
// stopped, undoing what was done in the right order whatever fails.

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/IStartupShutdownService.h"
#include "host/Session.h"
#include "host/VxFile.h"
#include "host/WideString.h"
#include "plugin/ImplementationIds.h"
#include "quarvel-host/LoadedPlugIn.h"
#include "ruby/ICorvaneData.h"
#include "tests/RefusingNew.h"

namespace {

// What the fake plug-in and its services were asked to do, in order.
std::vector<std::string> gEvents;
// Which failure the fakes inject: each test case sets gFault, and each call site passes to Event
// the fault it would raise, so only the selected step fails.
enum class Fault
{
    None, NullEntry, EntryThrows, StartupThrows, CreateRubyThrows, ShutdownThrows, DestroyRubyThrows,
    // Event turns operator new refusal on just before Shutdown throws; FakeClose turns it back
    // off, so every step between those two runs without memory.
    ShutdownThrowsThenNoMemory,  // and operator new fails until the bundle is closed
    ShutdownAndDestroyRubyThrow,
    // Event never raises these two; RegisterFactories reads them and passes a null factory
    // function in place of the real one.
    NullCreateRuby, NullDestroyStartup,  // registered without that function
};
Fault gFault = Fault::None;

// Records the step, then throws only when the call site's fault is the one selected. For example,
// with gFault set to StartupThrows, Startup passes StartupThrows and gets a runtime_error "Startup
// broke", while every call that passes Fault::None returns.
void Event(const std::string& what, Fault fault)
{
    gEvents.push_back(what);
    // The error and its text are built before new is refused, so the allocation failure is left
    // for the host's later steps to meet.
    if (fault == Fault::ShutdownThrows && gFault == Fault::ShutdownThrowsThenNoMemory) {
        std::runtime_error broke(what + " broke");
        RefuseNew(true);
        throw broke;
    }
    // In this combined case, both Shutdown and destroy ruby throw, so the host meets a second
    // failure after the first.
    const bool both = gFault == Fault::ShutdownAndDestroyRubyThrow &&
                      (fault == Fault::ShutdownThrows || fault == Fault::DestroyRubyThrows);
    if (!both && (fault == Fault::None || gFault != fault))
        return;
    // An int and not a std::exception, so the host's handling of unknown exception types is
    // exercised.
    if (fault == Fault::EntryThrows)
        throw 7;
    else
        throw std::runtime_error(what + " broke");
}

// Reference counting does nothing: these objects are freed only through DestroyStartup and
// DestroyRuby.
class FakeStartup final : public IStartupShutdownService
{
public:
    IZyUnknown* QueryInterface(uint32_t) override { return nullptr; }
    void AddRef() override {}
    void Release() override {}
    void Startup() override { Event("Startup", Fault::StartupThrows); }
    void Shutdown() override { Event("Shutdown", Fault::ShutdownThrows); }
};

class FakeData final : public ICorvaneData
{
public:
    IZyUnknown* QueryInterface(uint32_t) override { return nullptr; }
    void AddRef() override {}
    void Release() override {}
    WideString GetSortKey(const uint32_t&) override { return WideString(); }
    WideString GetPinyin(const uint32_t&) override { return WideString(); }
    WideString GetPinyinCapitalized(const uint32_t&) override { return WideString(); }
    WideString GetPinyinUpper(const uint32_t&) override { return WideString(); }
    WideString GetZhuyin(const uint32_t&) override { return WideString(); }
    WideString GetStrokeCount(const uint32_t&) override { return WideString(); }
};

// Records before allocating, so the event list shows the attempt even if allocation fails.
void* CreateStartup(IZyUnknown*)
{
    Event("create startup", Fault::None);
    return new FakeStartup;
}
void DestroyStartup(void* object)
{
    Event("destroy startup", Fault::None);
    delete static_cast<FakeStartup*>(object);
}
void* CreateRuby(IZyUnknown*)
{
    Event("create ruby", Fault::CreateRubyThrows);
    return new FakeData;
}
// Deletes before recording, so the object is freed even when Event throws for DestroyRubyThrows.
void DestroyRuby(void* object)
{
    delete static_cast<FakeData*>(object);
    Event("destroy ruby", Fault::DestroyRubyThrows);
}
// Size and auxiliary functions handed to the registry alongside the factories; they do no work.
std::size_t NoSize() { return 0; }
void NoAux() {}

class FakePlugIn final : public IPlugIn
{
public:
    int32_t FirstQuery() override { return 1; }
    int32_t SecondQuery() override { return 1; }
    int32_t ThirdQuery() override { return 0; }
    int32_t FourthQuery() override { return 1; }
    void FifthHook() override {}
    int32_t GetPlugInId() override { return id_; }
    void SetPlugInId(int32_t id) override { id_ = id; }
    void InitPlugInFile(void*) override {}
    VxFile GetPlugInResourceFile() override { return VxFile(); }
    // Registers the two implementations the host expects, through the session's factory registry.
    // In the NullDestroyStartup and NullCreateRuby cases, one factory function is deliberately
    // null.
    void RegisterFactories(int32_t plugInId) override
    {
        auto* registry = static_cast<IFactoryRegistry*>(
            GetExecutionContextSession()->QueryInterface(kFactoryRegistryInterfaceId));
        registry->AddImplementationFactory(plugInId, kNoxStartupShutdownImpl, CreateStartup,
                                           gFault == Fault::NullDestroyStartup ? nullptr : DestroyStartup,
                                           NoSize, NoAux, 0, 0);
        registry->AddImplementationFactory(plugInId, kRubydataImpl,
                                           gFault == Fault::NullCreateRuby ? nullptr : CreateRuby, DestroyRuby,
                                           NoSize, NoAux, 0, 0);
        // Given back here, since RegisterAloneMakesNoServiceAndStartDoesNotRegisterAgain expects
        // References() to read 0 after Register.
        registry->Release();
        // Pushed directly and not through Event, so registering itself never throws.
        gEvents.push_back("registered");
    }

private:
    int32_t id_ = 0;
};

// One instance for all cases, returned by FakeGetPlugIn unless the case wants a null entry.
FakePlugIn gFakePlugIn;
// Only its address is used, as the bundle handle that FakeClose checks it is given.
int gBundleToken;

IPlugIn* FakeGetPlugIn()
{
    Event("GetPlugIn", Fault::EntryThrows);
    return gFault == Fault::NullEntry ? nullptr : &gFakePlugIn;
}

void FakeClose(void* handle)
{
    // Ends the refusal of new first, so the checks and the recording below can allocate again.
    RefuseNew(false);
    EXPECT_EQ(handle, &gBundleToken);
    // The session must be torn down before the bundle's file is closed.
    EXPECT_EQ(GetExecutionContextSession(), nullptr) << "the session outlived the bundle";
    gEvents.push_back("close");
}

struct OwnerCase
{
    const char* name;
    Fault fault;
    bool stop;                        // Stop() explicitly; otherwise only the destructor undoes
    // Matched with find, so the host's message may carry more text around it.
    std::string startError;           // fragment; empty: Start succeeds
    std::string stopError;
    std::vector<std::string> events;  // everything asked of the fake, in order
};

TEST(HostLoadedPlugInTest, UndoesWhatWasDoneInOrder)
{
    // The full start sequence, which is also the prefix of every case that starts successfully.
    const std::vector<std::string> started{"GetPlugIn", "registered", "create startup", "Startup", "create ruby"};
    // The teardown sequence: the reverse of creation, ending with the bundle closed.
    const std::vector<std::string> undone{"Shutdown", "destroy ruby", "destroy startup", "close"};
    // Takes its first list by value and returns the concatenation, so both inputs stay unchanged.
    auto then = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const OwnerCase cases[] = {
        {"normal run", Fault::None, true, "", "", then(started, undone)},
        {"failure while in use", Fault::None, false, "", "", then(started, undone)},
        {"Shutdown throws", Fault::ShutdownThrows, true, "", "Shutdown failed: Shutdown broke", then(started, undone)},
        {"destroying Rubydata throws", Fault::DestroyRubyThrows, true, "", "destroying Rubydata failed",
         then(started, undone)},
        // The first failure is the one reported.
        {"Shutdown throws, then destroying Rubydata throws", Fault::ShutdownAndDestroyRubyThrow, true, "",
         "Shutdown failed: Shutdown broke", then(started, undone)},
        // Every step is still taken when even the text on the failure cannot be made.
        {"Shutdown throws, then memory runs out", Fault::ShutdownThrowsThenNoMemory, true, "", "std::bad_alloc",
         then(started, undone)},
        {"Shutdown throws, then memory runs out, in the destructor", Fault::ShutdownThrowsThenNoMemory, false, "",
         "", then(started, undone)},
        {"Rubydata cannot be created after Startup", Fault::CreateRubyThrows, false,
         "creating Rubydata failed: create ruby broke", "", then(started, {"Shutdown", "destroy startup", "close"})},
        {"Startup throws", Fault::StartupThrows, false, "Startup failed: Startup broke", "",
         {"GetPlugIn", "registered", "create startup", "Startup", "destroy startup", "close"}},
        // Refused before anything is created, whichever function is missing.
        {"Rubydata registered without a create function", Fault::NullCreateRuby, false,
         "plug-in fake registered Rubydata without a create function", "", {"GetPlugIn", "registered", "close"}},
        {"the startup-shutdown service registered without a destroy function", Fault::NullDestroyStartup, false,
         "plug-in fake registered the startup-shutdown service without a destroy function", "",
         {"GetPlugIn", "registered", "close"}},
        {"GetPlugIn returns null", Fault::NullEntry, false, "returned no plug-in", "", {"GetPlugIn", "close"}},
        {"GetPlugIn throws an int", Fault::EntryThrows, false,
         "GetPlugIn of plug-in fake failed: an exception that is not a std::exception", "", {"GetPlugIn", "close"}},
    };
    for (const OwnerCase& c : cases) {
        gEvents.clear();
        // The longest sequence has nine events, so push_back never allocates while the
        // ShutdownThrowsThenNoMemory cases refuse new.
        gEvents.reserve(32);  // no allocation while operator new fails
        gFault = c.fault;
        std::string startError;
        std::string stopError;
        {
            // Scoped so that the destructor's teardown is finished before the events are compared.
            LoadedPlugIn plugIn({"fake", &gBundleToken, &FakeGetPlugIn, &FakeClose});
            try {
                // Only PlugInError is caught; any other exception escaping Start fails the test.
                plugIn.Start();
            } catch (const PlugInError& e) {
                startError = e.what();
            }
            if (c.stop) {
                try {
                    plugIn.Stop();
                } catch (const PlugInError& e) {
                    stopError = e.what();
                } catch (const std::bad_alloc& e) {
                    stopError = e.what();
                }
                // A second Stop must add no events and throw nothing.
                plugIn.Stop();  // nothing left to undo
            }
        }
        if (c.startError.empty()) {
            EXPECT_EQ(startError, "") << c.name;
        } else {
            EXPECT_NE(startError.find(c.startError), std::string::npos) << c.name << ": " << startError;
        }
        if (c.stopError.empty()) {
            EXPECT_EQ(stopError, "") << c.name;
        } else {
            EXPECT_NE(stopError.find(c.stopError), std::string::npos) << c.name << ": " << stopError;
        }
        EXPECT_EQ(gEvents, c.events) << c.name;
    }
    // Reset, so that tests running after this one start without an injected fault.
    gFault = Fault::None;
}

TEST(HostLoadedPlugInTest, RegisterAloneMakesNoServiceAndStartDoesNotRegisterAgain)
{
    gEvents.clear();
    gFault = Fault::None;
    {
        LoadedPlugIn plugIn({"fake", &gBundleToken, &FakeGetPlugIn, &FakeClose});
        plugIn.Register();
        EXPECT_EQ(gEvents, (std::vector<std::string>{"GetPlugIn", "registered"}));
        // Reads the registry that LoadedPlugIn owns, with no service created yet.
        const auto& impls = plugIn.Registry().Implementations();
        ASSERT_EQ(impls.size(), 2u);
        for (const auto& impl : impls)
            EXPECT_EQ(impl.plugInId, kHostPlugInId);
        EXPECT_EQ(plugIn.Registry().References(), 0);

        // Start on an already registered plug-in must skip registration, so the count stays at 2
        // and no second "registered" event appears.
        plugIn.Start();
        EXPECT_EQ(impls.size(), 2u);
    }
    const std::vector<std::string> expected{"GetPlugIn", "registered", "create startup", "Startup", "create ruby",
                                            "Shutdown", "destroy ruby", "destroy startup", "close"};
    EXPECT_EQ(gEvents, expected);
}

// Once stopped, the bundle is closed: starting or registering again is
// refused, and nothing of the plug-in's is called.
TEST(HostLoadedPlugInTest, NothingIsCalledAfterStop)
{
    gFault = Fault::None;
    LoadedPlugIn plugIn({"fake", &gBundleToken, &FakeGetPlugIn, &FakeClose});
    plugIn.Start();
    plugIn.Stop();
    gEvents.clear();
    // Pass 0 tries Start, pass 1 tries Register; each must throw without calling the plug-in.
    for (int i = 0; i < 2; ++i) {
        try {
            if (i == 0)
                plugIn.Start();
            else
                plugIn.Register();
            ADD_FAILURE() << "a stopped plug-in started or registered again";
        } catch (const PlugInError& e) {
            EXPECT_STREQ(e.what(), "plug-in fake was stopped and its file closed: it cannot be started again");
        }
    }
    // Stop on a closed plug-in is a no-op, so the event list stays empty.
    plugIn.Stop();
    EXPECT_EQ(gEvents, std::vector<std::string>{});
}

// The bundle's handle is closed once, by whoever holds it last, whatever
// fails: an owner made while memory has run out, a bundle never handed to an
// owner, one moved on.
TEST(HostLoadedPlugInTest, TheHandleIsClosedOnceWhoeverHoldsIt)
{
    gFault = Fault::None;
    gEvents.clear();
    // Reserved so that recording "close" does not allocate while new is refused.
    gEvents.reserve(32);  // no allocation while operator new fails
    {
        PlugInBundle bundle("fake", &gBundleToken, &FakeGetPlugIn, &FakeClose);
        // Constructing the owner may now throw bad_alloc; whether it throws or succeeds, exactly
        // one close must follow.
        RefuseNew(true);
        try {
            LoadedPlugIn plugIn(std::move(bundle));
        } catch (const std::bad_alloc&) {
        }
        RefuseNew(false);
    }
    EXPECT_EQ(gEvents, std::vector<std::string>{"close"}) << "an owner made short of memory";

    gEvents.clear();
    {
        PlugInBundle first("fake", &gBundleToken, &FakeGetPlugIn, &FakeClose);
        PlugInBundle second(std::move(first));
        // A moved-from bundle gives up its handle, so its destructor closes nothing.
        EXPECT_EQ(first.Handle(), nullptr);
        // This bundle holds no handle, and it is assigned over below. The test expects exactly one
        // close overall, for the handle moved from first.
        PlugInBundle third("other", nullptr, nullptr, &FakeClose);
        third = std::move(second);
        EXPECT_EQ(third.Entry(), &FakeGetPlugIn);
    }
    // One close in total: the moves passed the handle along without closing it twice.
    EXPECT_EQ(gEvents, std::vector<std::string>{"close"}) << "a bundle moved twice";
}

} // namespace

#include "quarvel-host/LoadedPlugIn.h"

#include <new>
#include <string>

#include "host/IStartupShutdownService.h"
#include "plugin/ImplementationIds.h"
#include "quarvel-host/PlugInCall.h"
#include "quarvel-host/RunEnding.h"
#include "ruby/ICorvaneData.h"

namespace {

// The describer of CallPlugIn for a call named `what`: "WHAT failed:
// TEXT". Nothing is allocated unless the call fails.
auto Failed(const char* what)
{
    return [what](const char* text) { return std::string(what) + " failed: " + text; };
}

// The same for a call of the plug-in file at `path`: "WHAT PATH failed: TEXT".
auto Failed(const char* what, const std::string& path)
{
    return [what, &path](const char* text) { return std::string(what) + path + " failed: " + text; };
}

} // namespace

LoadedPlugIn::LoadedPlugIn(PlugInBundle bundle) noexcept : bundle_(std::move(bundle)) {}

LoadedPlugIn::~LoadedPlugIn()
{
    try {
        Stop();
    } catch (...) {
        // Already failing: the first error is the one reported.
    }
}

void LoadedPlugIn::Register()
{
    const std::string& path = bundle_.Path();
    if (bundle_.Entry() == nullptr)
        throw PlugInError("plug-in " + path + " was stopped and its file closed: it cannot be started again");
    standin::SetExecutionContextSession(&session_);
    sessionCurrent_ = true;

    IPlugIn* plugIn = CallPlugIn("registering", [&] { return bundle_.Entry()(); }, Failed("GetPlugIn of plug-in ", path));
    if (plugIn == nullptr)
        throw PlugInError("GetPlugIn of plug-in " + path + " returned no plug-in");
    CallPlugIn(
        "registering",
        [&] {
            plugIn->SetPlugInId(kHostPlugInId);
            static int hostToken = 0;
            plugIn->InitPlugInFile(&hostToken);
            plugIn->RegisterFactories(kHostPlugInId);
        },
        Failed("registering plug-in ", path));
    registered_ = true;
}

LoadedPlugIn::Service LoadedPlugIn::Registration(int32_t implId, const char* name) const
{
    const std::string& path = bundle_.Path();
    const standin::RegisteredImplementation* registered = registry_.Find(implId);
    if (registered == nullptr)
        throw PlugInError("plug-in " + path + " did not register both implementations");
    Service service;
    service.create = registered->create;
    service.destroy = registered->destroy;
    const char* lacking = service.create == nullptr ? "create" : service.destroy == nullptr ? "destroy" : nullptr;
    if (lacking != nullptr)
        throw PlugInError("plug-in " + path + " registered " + name + " without a " + lacking + " function");
    return service;
}

void LoadedPlugIn::Start()
{
    if (!registered_)
        Register();
    // What is needed of each registration is copied before the plug-in's code
    // runs again: from here on it may register or remove more, and the
    // registry's records move or go.
    startup_ = Registration(kNoxStartupShutdownImpl, "the startup-shutdown service");
    ruby_ = Registration(kRubydataImpl, "Rubydata");

    startup_.object = CallPlugIn("starting", [&] { return startup_.create(&startupOwner_); },
                                 Failed("creating the startup-shutdown service"));
    if (startup_.object == nullptr)
        throw PlugInError("the plug-in created no startup-shutdown service");
    startupService_ = static_cast<IStartupShutdownService*>(startup_.object);
    CallPlugIn("starting", [&] { startupService_->Startup(); }, Failed("Startup"));
    started_ = true;

    ruby_.object = CallPlugIn("starting", [&] { return ruby_.create(&rubyOwner_); }, Failed("creating Rubydata"));
    if (ruby_.object == nullptr)
        throw PlugInError("the plug-in created no Rubydata");
    data_ = static_cast<ICorvaneData*>(ruby_.object);
}

void LoadedPlugIn::Stop()
{
    // The first failure is the one reported, with what failed after it
    // cleaning up (its exception's destructor); the steps after it are
    // taken all the same.
    std::string failure;
    std::string later;
    bool outOfMemory = false;  // a step failed, and so did the text that says so
    auto step = [&](const char* what, auto&& call) {
        try {
            CallPlugIn("stopping", call, Failed(what));
        } catch (const PlugInError& e) {
            if (failure.empty() && !outOfMemory) {
                try {
                    failure = e.what();
                    later = e.Later();
                } catch (const std::bad_alloc&) {
                    outOfMemory = true;
                }
            }
        } catch (const std::bad_alloc&) {
            outOfMemory = outOfMemory || failure.empty();
        }
    };
    if (started_) {
        started_ = false;
        step("Shutdown", [&] { startupService_->Shutdown(); });
    }
    if (ruby_.object != nullptr) {
        void* object = ruby_.object;
        ruby_.object = nullptr;
        data_ = nullptr;
        step("destroying Rubydata", [&] { ruby_.destroy(object); });
    }
    if (startup_.object != nullptr) {
        void* object = startup_.object;
        startup_.object = nullptr;
        startupService_ = nullptr;
        step("destroying the startup-shutdown service", [&] { startup_.destroy(object); });
    }
    if (sessionCurrent_) {
        sessionCurrent_ = false;
        standin::SetExecutionContextSession(nullptr);
    }
    // Nothing of the plug-in's is called from here on: Start() registers
    // again, and Register() refuses a closed bundle.
    registered_ = false;
    bundle_.Close();
    if (outOfMemory)
        throw std::bad_alloc();
    if (!failure.empty())
        throw PlugInError(failure, later);
}

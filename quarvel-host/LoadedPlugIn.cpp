#include "plugin/ImplementationIds.h"
#include "quarvel-host/LoadedPlugIn.h"

#include <new>
#include <string>

#include "host/IStartupShutdownService.h"
#include "quarvel-host/ExceptionText.h"
#include "quarvel-host/RunEnding.h"
#include "ruby/ICorvaneData.h"

namespace {

// Calls into the plug-in while it is `doing` that; whatever it throws becomes
// a PlugInError naming the call.
template <typename Call>
auto CallPlugIn(const char* doing, const std::string& what, Call&& call) -> decltype(call())
{
    try {
        const PlugInCode code(doing);
        return call();
    } catch (...) {
        throw PlugInError(what + " failed: " + HandledExceptionText());
    }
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
    standin::SetExecutionContextSession(&session_);
    sessionCurrent_ = true;

    const std::string& path = bundle_.Path();
    IPlugIn* plugIn = CallPlugIn("registering", "GetPlugIn of plug-in " + path, [&] { return bundle_.Entry()(); });
    if (plugIn == nullptr)
        throw PlugInError("GetPlugIn of plug-in " + path + " returned no plug-in");
    CallPlugIn("registering", "registering plug-in " + path, [&] {
        plugIn->SetPlugInId(kHostPlugInId);
        static int hostToken = 0;
        plugIn->InitPlugInFile(&hostToken);
        plugIn->RegisterFactories(kHostPlugInId);
    });
    registered_ = true;
}

void LoadedPlugIn::Start()
{
    if (!registered_)
        Register();
    const std::string& path = bundle_.Path();
    ruby_.factory = registry_.Find(kRubydataImpl);
    startup_.factory = registry_.Find(kNoxStartupShutdownImpl);
    if (ruby_.factory == nullptr || startup_.factory == nullptr)
        throw PlugInError("plug-in " + path + " did not register both implementations");

    startup_.object = CallPlugIn("starting", "creating the startup-shutdown service",
                                 [&] { return startup_.factory->create(&startupOwner_); });
    if (startup_.object == nullptr)
        throw PlugInError("the plug-in created no startup-shutdown service");
    startupService_ = static_cast<IStartupShutdownService*>(startup_.object);
    CallPlugIn("starting", "Startup", [&] { startupService_->Startup(); });
    started_ = true;

    ruby_.object = CallPlugIn("starting", "creating Rubydata", [&] { return ruby_.factory->create(&rubyOwner_); });
    if (ruby_.object == nullptr)
        throw PlugInError("the plug-in created no Rubydata");
    data_ = static_cast<ICorvaneData*>(ruby_.object);
}

void LoadedPlugIn::Stop()
{
    std::string failure;
    bool outOfMemory = false;  // a step failed, and so did the text that says so
    auto step = [&](const char* what, auto&& call) {
        try {
            const PlugInCode code("stopping");
            call();
        } catch (...) {
            if (failure.empty() && !outOfMemory) {
                try {
                    failure = std::string(what) + " failed: " + HandledExceptionText();
                } catch (const std::bad_alloc&) {
                    outOfMemory = true;
                }
            }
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
        step("destroying Rubydata", [&] { ruby_.factory->destroy(object); });
    }
    if (startup_.object != nullptr) {
        void* object = startup_.object;
        startup_.object = nullptr;
        startupService_ = nullptr;
        step("destroying the startup-shutdown service", [&] { startup_.factory->destroy(object); });
    }
    if (sessionCurrent_) {
        sessionCurrent_ = false;
        standin::SetExecutionContextSession(nullptr);
    }
    bundle_.Close();
    if (outOfMemory)
        throw std::bad_alloc();
    if (!failure.empty())
        throw PlugInError(failure);
}

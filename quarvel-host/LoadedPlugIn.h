// The plug-in's life in quarvel-host: the open bundle, the session its
// factories are registered with, and the two services made from them. One
// owner undoes whatever was done, in this order: Shutdown (when Startup
// returned), destroy Rubydata, destroy the startup-shutdown service, close
// the bundle. The program, its tests and its benchmarks hold a plug-in the
// same way.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "host/IPlugIn.h"
#include "quarvel-host/PlugInError.h"
#include "quarvel-host/PlugInLoader.h"
#include "standin/StandInSession.h"

class ICorvaneData;
class IStartupShutdownService;

// The id the host gives the plug-in (SetPlugInId, RegisterFactories).
constexpr int32_t kHostPlugInId = 0x0C0A;

class LoadedPlugIn
{
public:
    // Owns the bundle from here on; allocates nothing, so nothing here can
    // fail and leave the bundle open.
    explicit LoadedPlugIn(PlugInBundle bundle) noexcept;
    LoadedPlugIn(const LoadedPlugIn&) = delete;
    LoadedPlugIn& operator=(const LoadedPlugIn&) = delete;
    // Stop(), with its failure ignored.
    ~LoadedPlugIn();

    // Takes the plug-in from GetPlugIn and registers its factories with this
    // plug-in's session, which stays current until Stop(). Throws PlugInError;
    // what was done before stays for Stop() or the destructor to undo. After
    // Stop() the bundle is closed: throws PlugInError, calling nothing.
    void Register();

    // What the plug-in registered, after Register().
    const standin::FactoryRegistry& Registry() const { return registry_; }

    // Registers the plug-in (unless Register() did), creates the
    // startup-shutdown service and starts it, then creates Rubydata. Throws
    // PlugInError at the first step that fails; what was done before stays
    // for Stop() or the destructor to undo. A plug-in that registered either
    // implementation without its create or destroy function is refused
    // before anything is created.
    void Start();

    // The Rubydata service, after Start().
    ICorvaneData& Data() const { return *data_; }

    // Undoes, in order, what was done, and closes the bundle for good: the
    // plug-in cannot be registered or started again. Throws PlugInError when
    // a step threw, after every step has been taken (std::bad_alloc when even
    // the text saying so could not be made).
    void Stop();

private:
    // A host object that owns one implementation.
    class ServiceOwner final : public IZyUnknown
    {
    public:
        IZyUnknown* QueryInterface(uint32_t) override { return nullptr; }
        void AddRef() override {}
        void Release() override {}
    };

    // What the program keeps of a registration: copied out of the registry,
    // whose records move or go when the plug-in registers or removes more.
    struct Service
    {
        ImplementationCreateProc create = nullptr;
        ImplementationDestroyProc destroy = nullptr;
        void* object = nullptr;
    };

    // The create and destroy functions of implementation `implId` (`name` in
    // messages), copied out of the registry; throws PlugInError when it was
    // not registered, or without either function.
    Service Registration(int32_t implId, const char* name) const;

    PlugInBundle bundle_;
    standin::FactoryRegistry registry_;
    standin::Session session_{registry_};
    ServiceOwner rubyOwner_;
    ServiceOwner startupOwner_;
    Service ruby_;
    Service startup_;
    IStartupShutdownService* startupService_ = nullptr;
    ICorvaneData* data_ = nullptr;
    bool sessionCurrent_ = false;
    bool registered_ = false;
    bool started_ = false;
};

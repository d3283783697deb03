// The plug-in as quarvel-host holds it: the open bundle, the session its
// factories are registered with, and the two services made from them. One
// owner undoes whatever was done, in this order: Shutdown (when Startup
// returned), destroy Rubydata, destroy the startup-shutdown service, close
// the bundle. The one way a bundle is loaded, by the program, its tests and
// its benchmarks alike.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "host/IPlugIn.h"
#include "quarvel-host/PlugInError.h"
#include "standin/StandInSession.h"

class ICorvaneData;
class IStartupShutdownService;

// The id the host gives the plug-in (SetPlugInId, RegisterFactories).
constexpr int32_t kHostPlugInId = 0x0C0A;

class LoadedPlugIn
{
public:
    // An open bundle: its path, handle and entry point, and how to close it.
    // It owns the handle: moved, never copied, and closed once, by Close() or
    // when the last holder goes. Making or moving one allocates nothing.
    class Bundle
    {
    public:
        Bundle(std::string path, void* handle, GetPlugInProc entry, void (*close)(void* handle)) noexcept
            : path_(std::move(path)), handle_(handle), entry_(entry), close_(close)
        {
        }
        Bundle(Bundle&& other) noexcept;
        Bundle& operator=(Bundle&& other) noexcept;
        Bundle(const Bundle&) = delete;
        Bundle& operator=(const Bundle&) = delete;
        ~Bundle() { Close(); }

        const std::string& Path() const { return path_; }
        void* Handle() const { return handle_; }
        GetPlugInProc Entry() const { return entry_; }
        // Closes the handle, unless it is closed already.
        void Close() noexcept;

    private:
        friend class LoadedPlugIn;

        std::string path_;
        void* handle_ = nullptr;
        GetPlugInProc entry_ = nullptr;
        void (*close_)(void* handle) = nullptr;
    };

    // Opens the plug-in file at `path` once and loads that very file: a
    // regular file (a FIFO or a device is refused without blocking), an ELF
    // shared object of this program's kind whose headers are sound, with a
    // function GetPlugIn. The loader loads it by its real path, so that
    // $ORIGIN, dladdr and the loader's messages name it, or through its
    // descriptor where that path would reach another file or none; the image
    // it mapped is checked to be the file opened. Another file loaded before
    // under the same name is never handed back. Throws PlugInError, with the
    // loader's own reason where it refuses. Should the plug-in's static
    // initialisers let an exception out, or the file be cut short while it
    // is mapped, the program ends with a message and status 2 (as it does
    // when its finalisers throw, on closing).
    static Bundle OpenBundle(const std::string& path);

    // Owns the bundle from here on; allocates nothing, so nothing here can
    // fail and leave the bundle open.
    explicit LoadedPlugIn(Bundle bundle) noexcept;
    LoadedPlugIn(const LoadedPlugIn&) = delete;
    LoadedPlugIn& operator=(const LoadedPlugIn&) = delete;
    // Stop(), with its failure ignored.
    ~LoadedPlugIn();

    // Takes the plug-in from GetPlugIn and registers its factories with this
    // plug-in's session, which stays current until Stop(). Throws PlugInError;
    // what was done before stays for Stop() or the destructor to undo.
    void Register();

    // What the plug-in registered, after Register().
    const standin::FactoryRegistry& Registry() const { return registry_; }

    // Registers the plug-in (unless Register() did), creates the
    // startup-shutdown service and starts it, then creates Rubydata. Throws
    // PlugInError at the first step that fails; what was done before stays
    // for Stop() or the destructor to undo.
    void Start();

    // The Rubydata service, after Start().
    ICorvaneData& Data() const { return *data_; }

    // Undoes, in order, what was done. Throws PlugInError when a step threw,
    // after every step has been taken (std::bad_alloc when even the text
    // saying so could not be made).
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

    struct Service
    {
        const standin::RegisteredImplementation* factory = nullptr;
        void* object = nullptr;
    };

    Bundle bundle_;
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

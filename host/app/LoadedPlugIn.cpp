/*
 * Loads one plug-in library and drives it through its life. OpenBundle checks the file, dlopens it
 * and finds GetPlugIn; a LoadedPlugIn built from that Bundle registers the plug-in, creates the
 * startup-shutdown service and Rubydata from the factories it registered, and Stop undoes these
 * steps. Each call into plug-in code passes through CallPlugIn, so its exceptions arrive as
 * PlugInError naming the step. Flags and cleared pointers record which steps are done, so Stop
 * undoes only those, and a second Stop does nothing.
 */
#include "host/app/LoadedPlugIn.h"

#include <dlfcn.h>
#include <sys/stat.h>
#if defined(__GLIBC__)
#include <elf.h>
#include <link.h>
#endif

#include <cerrno>
#include <cstring>
#include <exception>

#include "host/IStartupShutdownService.h"
#include "host/app/ElfCheck.h"
#include "ruby/ICorvaneData.h"

namespace {

// Called only for files that are not regular, so the last return covers kinds not listed.
const char* FileKind(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

// Whether the dynamic symbol at `address` is a function (its ELF type).
bool IsFunction(void* address)
{
#if defined(__GLIBC__)
    Dl_info info;
    void* entry = nullptr;
    // RTLD_DL_SYMENT makes dladdr1 hand back the symbol's table entry; with none, the symbol is
    // rejected.
    if (dladdr1(address, &info, &entry, RTLD_DL_SYMENT) == 0 || entry == nullptr)
        return false;
    const auto* symbol = static_cast<const ElfW(Sym)*>(entry);
    // ELF32_ST_TYPE and ELF64_ST_TYPE are the same: the low four bits.
    const unsigned type = ELF64_ST_TYPE(symbol->st_info);
    // An indirect function also counts: dlsym resolves it to the function it selects.
    return type == STT_FUNC || type == STT_GNU_IFUNC;
#else
    (void)address;
    // Without glibc the symbol type is not read, so every symbol found passes.
    return true;
#endif
}

void CloseLibrary(void* handle)
{
    // Stored in the Bundle; Stop closes the library through it.
    dlclose(handle);
}

// Calls into the plug-in; whatever it throws becomes a PlugInError naming the call.
template <typename Call>
auto CallPlugIn(const std::string& what, Call&& call) -> decltype(call())
{
    try {
        // Catches everything, including a PlugInError thrown inside, and rewraps it with the
        // step's name; the return type follows the call, so void calls work too.
        return call();
    } catch (...) {
        throw PlugInError(what + " failed: " + CurrentExceptionText());
    }
}

} // namespace

std::string CurrentExceptionText()
{
    // Rethrows the exception being handled, so this must be called inside a catch handler; with
    // none active, the rethrow calls std::terminate.
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an exception that is not a std::exception";
    }
}

// A host object that owns one implementation.
class ServiceOwner final : public IZyUnknown
{
public:
    // Queries find nothing and reference counts are ignored; the object lives as long as the
    // LoadedPlugIn member holding it.
    IZyUnknown* QueryInterface(uint32_t) override { return nullptr; }
    void AddRef() override {}
    void Release() override {}
};

LoadedPlugIn::Bundle LoadedPlugIn::OpenBundle(const std::string& path)
{
    struct stat st;
    // stat follows symbolic links, so a link to a regular file passes.
    if (stat(path.c_str(), &st) != 0)
        throw PlugInError("cannot load plug-in " + path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        throw PlugInError("cannot load plug-in " + path + ": " + FileKind(st.st_mode) + ", not a plug-in file");
    // The loader's own message for these would mislead, or it would map what
    // is not there.
    const std::string problem = ElfLoadProblem(path);
    if (!problem.empty())
        throw PlugInError("cannot load plug-in " + path + ": " + problem);
    // RTLD_NOW resolves every symbol here, so a missing one fails at load rather than on a later
    // call; RTLD_LOCAL keeps the plug-in's symbols out of later lookups.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        throw PlugInError("cannot load plug-in " + path + ": " + (why ? why : "unknown error"));
    }
    void* entry = dlsym(handle, "GetPlugIn");
    if (entry == nullptr || !IsFunction(entry)) {
        // No Bundle will own the handle on this path, so it is closed here.
        dlclose(handle);
        throw PlugInError("plug-in " + path +
                          (entry == nullptr ? " does not export GetPlugIn" : " exports GetPlugIn, but not as a function"));
    }
    return Bundle{path, handle, reinterpret_cast<GetPlugInProc>(entry), &CloseLibrary};
}

LoadedPlugIn::LoadedPlugIn(Bundle bundle)
    : bundle_(std::move(bundle)),
      rubyOwner_(new ServiceOwner),
      startupOwner_(new ServiceOwner)
{
}

LoadedPlugIn::~LoadedPlugIn()
{
    try {
        Stop();
    } catch (const PlugInError&) {
        // Already failing: the first error is the one reported.
    }
}

void LoadedPlugIn::Register()
{
    // The session is set before any plug-in code runs; sessionCurrent_ lets Stop clear it even
    // when a later step throws.
    standin::SetExecutionContextSession(&session_);
    sessionCurrent_ = true;

    const std::string& path = bundle_.path;
    IPlugIn* plugIn = CallPlugIn("GetPlugIn of plug-in " + path, [&] { return bundle_.entry(); });
    if (plugIn == nullptr)
        throw PlugInError("GetPlugIn of plug-in " + path + " returned no plug-in");
    CallPlugIn("registering plug-in " + path, [&] {
        plugIn->SetPlugInId(kHostPlugInId);
        // Static, so the address passed stays valid for the whole run.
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
    const std::string& path = bundle_.path;
    ruby_.factory = registry_.Find(kRubydataImpl);
    startup_.factory = registry_.Find(kNoxStartupShutdownImpl);
    if (ruby_.factory == nullptr || startup_.factory == nullptr)
        throw PlugInError("plug-in " + path + " did not register both implementations");

    // The startup-shutdown service is created and started before Rubydata; started_ is set only
    // once Startup returns, so Stop calls Shutdown only on a started service.
    startup_.object = CallPlugIn("creating the startup-shutdown service",
                                 [&] { return startup_.factory->create(startupOwner_.get()); });
    if (startup_.object == nullptr)
        throw PlugInError("the plug-in created no startup-shutdown service");
    startupService_ = static_cast<IStartupShutdownService*>(startup_.object);
    CallPlugIn("Startup", [&] { startupService_->Startup(); });
    started_ = true;

    ruby_.object = CallPlugIn("creating Rubydata", [&] { return ruby_.factory->create(rubyOwner_.get()); });
    if (ruby_.object == nullptr)
        throw PlugInError("the plug-in created no Rubydata");
    data_ = static_cast<ICorvaneData*>(ruby_.object);
}

void LoadedPlugIn::Stop()
{
    std::string failure;
    // Each step still runs when an earlier one failed; only the first failure's text is kept.
    auto step = [&](const char* what, auto&& call) {
        try {
            call();
        } catch (...) {
            if (failure.empty())
                failure = std::string(what) + " failed: " + CurrentExceptionText();
        }
    };
    if (started_) {
        // Each flag or pointer is cleared before its call, so neither a throw nor a second Stop
        // repeats it.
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
    // The library is closed last because the destroy calls run code inside it.
    if (bundle_.handle != nullptr) {
        void* handle = bundle_.handle;
        bundle_.handle = nullptr;
        bundle_.close(handle);
    }
    if (!failure.empty())
        throw PlugInError(failure);
}

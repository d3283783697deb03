#include "quarvel-host/LoadedPlugIn.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <elf.h>
#include <link.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

#include "host/IStartupShutdownService.h"
#include "quarvel-host/ElfCheck.h"
#include "quarvel-host/ExceptionText.h"
#include "quarvel-host/ExitStatus.h"
#include "ruby/ICorvaneData.h"

namespace {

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
    if (dladdr1(address, &info, &entry, RTLD_DL_SYMENT) == 0 || entry == nullptr)
        return false;
    const auto* symbol = static_cast<const ElfW(Sym)*>(entry);
    // ELF32_ST_TYPE and ELF64_ST_TYPE are the same: the low four bits.
    const unsigned type = ELF64_ST_TYPE(symbol->st_info);
    return type == STT_FUNC || type == STT_GNU_IFUNC;
#else
    (void)address;
    return true;
#endif
}

// An open file descriptor, closed when it goes.
struct Descriptor
{
    explicit Descriptor(int f) : fd(f) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd >= 0)
            close(fd);
    }
    const int fd;
};

// While the dynamic loader runs the plug-in's static initialisers or
// finalisers, an exception they let out has no handler to reach: the C++
// runtime would end the program with SIGABRT. Around those calls, the program
// ends as it does on any plug-in that fails: a message on standard error, and
// exit status 2.
class PlugInCodeGuard
{
public:
    explicit PlugInCodeGuard(const char* doing) : previous_(std::set_terminate(&Terminate))
    {
        doing_ = doing;
    }
    PlugInCodeGuard(const PlugInCodeGuard&) = delete;
    PlugInCodeGuard& operator=(const PlugInCodeGuard&) = delete;
    ~PlugInCodeGuard() { std::set_terminate(previous_); }

private:
    [[noreturn]] static void Terminate()
    {
        const char* what = CurrentExceptionText();
        if (what == nullptr)
            what = "it ended the program without an exception";
        std::fprintf(stderr, "quarvel-host: the plug-in failed while %s: %s\n", doing_, what);
        std::fflush(stderr);
        _exit(kExitError);
    }

    static const char* doing_;
    std::terminate_handler previous_;
};

const char* PlugInCodeGuard::doing_ = "loading";

void CloseLibrary(void* handle)
{
    const PlugInCodeGuard guard("unloading");
    dlclose(handle);
}

// Calls into the plug-in; whatever it throws becomes a PlugInError naming the call.
template <typename Call>
auto CallPlugIn(const std::string& what, Call&& call) -> decltype(call())
{
    try {
        return call();
    } catch (...) {
        throw PlugInError(what + " failed: " + CurrentExceptionText());
    }
}

} // namespace

LoadedPlugIn::Bundle::Bundle(Bundle&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, nullptr)),
      entry_(std::exchange(other.entry_, nullptr)),
      close_(other.close_)
{
}

LoadedPlugIn::Bundle& LoadedPlugIn::Bundle::operator=(Bundle&& other) noexcept
{
    if (this != &other) {
        Close();
        path_ = std::move(other.path_);
        handle_ = std::exchange(other.handle_, nullptr);
        entry_ = std::exchange(other.entry_, nullptr);
        close_ = other.close_;
    }
    return *this;
}

void LoadedPlugIn::Bundle::Close() noexcept
{
    entry_ = nullptr;
    if (handle_ != nullptr)
        close_(std::exchange(handle_, nullptr));
}

LoadedPlugIn::Bundle LoadedPlugIn::OpenBundle(const std::string& path)
{
    const auto refuse = [&path](const std::string& why) {
        return PlugInError("cannot load plug-in " + path + ": " + why);
    };
    // Opened without blocking: a FIFO or a device put in the file's place
    // must not stop the program before fstat tells what it is.
    const Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.fd < 0) {
        const int error = errno;
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            throw refuse(std::string(FileKind(st.st_mode)) + ", not a plug-in file");
        throw refuse(std::strerror(error));
    }
    struct stat st;
    if (fstat(file.fd, &st) != 0)
        throw refuse(std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        throw refuse(std::string(FileKind(st.st_mode)) + ", not a plug-in file");
    // The loader's own message for these would mislead, or it would map what
    // is not there.
    const std::string problem = ElfLoadProblem(file.fd, static_cast<uint64_t>(st.st_size));
    if (!problem.empty())
        throw refuse(problem);

    // The loader opens the file checked, through its descriptor: a path of
    // our own, which it expands no $ORIGIN, $LIB or $PLATFORM in, and which
    // no rename of the plug-in's path since the check can change.
    const std::string self = "/proc/self/fd/" + std::to_string(file.fd);
    struct stat viaSelf;
    if (stat(self.c_str(), &viaSelf) != 0 || viaSelf.st_dev != st.st_dev || viaSelf.st_ino != st.st_ino)
        throw refuse("it cannot be loaded by its descriptor: " + self +
                     " does not name the open file (is /proc mounted?)");
    // The bundle owns the handle from the moment dlopen returns: what it
    // needs is allocated before.
    std::string bundlePath = path;
    void* handle = nullptr;
    {
        const PlugInCodeGuard guard("loading");
        handle = dlopen(self.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (handle == nullptr) {
        const char* said = dlerror();
        std::string why = said != nullptr ? said : "unknown error";
        // The loader names the file by the path it was given; the user knows it by theirs.
        if (why.rfind(self + ": cannot open shared object file", 0) == 0)
            why = "the dynamic loader could not open the file, which is open and readable here: it may have "
                  "run out of memory";
        else if (why.rfind(self + ": ", 0) == 0)
            why.erase(0, self.size() + 2);
        throw refuse(why);
    }
    Bundle bundle(std::move(bundlePath), handle, nullptr, &CloseLibrary);
    void* entry = dlsym(handle, "GetPlugIn");
    if (entry == nullptr || !IsFunction(entry))
        throw PlugInError("plug-in " + path +
                          (entry == nullptr ? " does not export GetPlugIn" : " exports GetPlugIn, but not as a function"));
    bundle.entry_ = reinterpret_cast<GetPlugInProc>(entry);
    return bundle;
}

LoadedPlugIn::LoadedPlugIn(Bundle bundle) noexcept : bundle_(std::move(bundle)) {}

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
    IPlugIn* plugIn = CallPlugIn("GetPlugIn of plug-in " + path, [&] { return bundle_.Entry()(); });
    if (plugIn == nullptr)
        throw PlugInError("GetPlugIn of plug-in " + path + " returned no plug-in");
    CallPlugIn("registering plug-in " + path, [&] {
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

    startup_.object = CallPlugIn("creating the startup-shutdown service",
                                 [&] { return startup_.factory->create(&startupOwner_); });
    if (startup_.object == nullptr)
        throw PlugInError("the plug-in created no startup-shutdown service");
    startupService_ = static_cast<IStartupShutdownService*>(startup_.object);
    CallPlugIn("Startup", [&] { startupService_->Startup(); });
    started_ = true;

    ruby_.object = CallPlugIn("creating Rubydata", [&] { return ruby_.factory->create(&rubyOwner_); });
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
            call();
        } catch (...) {
            if (failure.empty() && !outOfMemory) {
                try {
                    failure = std::string(what) + " failed: " + CurrentExceptionText();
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

#include "quarvel-host/LoadedPlugIn.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <new>
#include <utility>

#include "host/IStartupShutdownService.h"
#include "quarvel-host/ElfCheck.h"
#include "quarvel-host/ExceptionText.h"
#include "quarvel-host/ExitStatus.h"
#include "quarvel-host/Messages.h"
#include "quarvel-host/RunEnding.h"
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
    explicit PlugInCodeGuard(const char* doing) : code_(doing), previous_(std::set_terminate(&EndRunFromTerminate)) {}
    PlugInCodeGuard(const PlugInCodeGuard&) = delete;
    PlugInCodeGuard& operator=(const PlugInCodeGuard&) = delete;
    ~PlugInCodeGuard() { std::set_terminate(previous_); }

private:
    const PlugInCode code_;
    std::terminate_handler previous_;
};

void CloseLibrary(void* handle)
{
    const PlugInCodeGuard guard("unloading");
    dlclose(handle);
}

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

// Where a mapping of this process comes from, as /proc/self/maps gives it:
// the device and inode of the file mapped (inode 0 for none).
struct MappedFile
{
    char device[32] = "";
    unsigned long long inode = 0;
};

// Reads one line of /proc/self/maps ("start-end perms offset device inode
// path"): true, with `file` filled in, when its range holds `address`.
bool LineHolds(const char* line, uintptr_t address, MappedFile& file)
{
    char* end = nullptr;
    const unsigned long long start = std::strtoull(line, &end, 16);
    if (*end != '-')
        return false;
    const unsigned long long stop = std::strtoull(end + 1, &end, 16);
    if (address < start || address >= stop)
        return false;
    // perms, offset, then the device and the inode.
    const char* p = end;
    for (int field = 0; field < 2; ++field) {
        while (*p == ' ')
            ++p;
        while (*p != ' ' && *p != '\0')
            ++p;
    }
    while (*p == ' ')
        ++p;
    std::size_t n = 0;
    while (p[n] != ' ' && p[n] != '\0' && n + 1 < sizeof file.device) {
        file.device[n] = p[n];
        ++n;
    }
    file.device[n] = '\0';
    file.inode = std::strtoull(p + n, nullptr, 10);
    return true;
}

// The file mapped at `address` in this process. Allocates nothing. False,
// with errno set, when /proc/self/maps cannot be read; true with inode 0
// when nothing, or nothing from a file, is mapped there.
bool FileMappedAt(const void* address, MappedFile& file)
{
    file = MappedFile();
    const int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0)
        return false;
    const Descriptor closer(maps);
    // The fields wanted come first on each line; the rest of a long line is skipped.
    char line[256];
    std::size_t length = 0;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(maps, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[i] != '\n') {
                if (length + 1 < sizeof line)
                    line[length++] = buffer[i];
                continue;
            }
            line[length] = '\0';
            length = 0;
            if (LineHolds(line, reinterpret_cast<uintptr_t>(address), file))
                return true;
        }
    }
}

enum class Identity { Same, Other, Unknown };

// Whether what is mapped at `address` comes from the open file `fd`. The
// kernel names a file in /proc/self/maps by the device and inode it maps,
// which on an overlay file system are not those fstat gives: so a page of
// `fd` is mapped here too, and the two lines compared. Unknown, with errno
// set, when that cannot be told.
Identity MappedFrom(int fd, const void* address)
{
    const long pageSize = sysconf(_SC_PAGESIZE);
    void* page = mmap(nullptr, static_cast<std::size_t>(pageSize), PROT_READ, MAP_PRIVATE, fd, 0);
    if (page == MAP_FAILED)
        return Identity::Unknown;
    MappedFile checked;
    const bool read = FileMappedAt(page, checked);
    const int error = errno;
    munmap(page, static_cast<std::size_t>(pageSize));
    MappedFile loaded;
    if (!read || !FileMappedAt(address, loaded)) {
        errno = read ? errno : error;
        return Identity::Unknown;
    }
    const bool same = checked.inode != 0 && checked.inode == loaded.inode &&
                      std::strcmp(checked.device, loaded.device) == 0;
    return same ? Identity::Same : Identity::Other;
}

// The name by which this process reaches the open file `fd`.
std::string DescriptorPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// An address inside the image the loader mapped for `handle`: its dynamic
// section, which every shared object has, inside a loadable segment.
const void* ImageAddress(void* handle)
{
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr)
        return nullptr;
    return map->l_ld;
}

// The name under which the loader is to load the open file `fd`, and the
// descriptors that name needs to stay open until it has.
//
// The file's real path, from /proc/self/fd/N, is the name wanted: $ORIGIN
// in the plug-in's own search path then means its directory, and dladdr and
// the loader's messages name it. Where that path would not reach this very
// file, the descriptor's own /proc/self/fd/N is used instead: a path with a
// '$' in it, which the loader would expand; a file removed or renamed since
// it was opened (the link reads "PATH (deleted)", or names another file);
// a path outside this process's view of the file system.
//
// The loader hands back a library already loaded under the name it is
// given, whatever file the name reaches now: a library loaded before from
// the same path since replaced, or through a descriptor of the same number
// since closed. A name taken by another file is not used: the file is
// loaded through a copy of its descriptor, under a number of its own.
class LoaderName
{
public:
    LoaderName(int fd, const struct stat& st)
    {
        std::fill(std::begin(copies_), std::end(copies_), -1);
        char real[PATH_MAX];
        const ssize_t n = readlink(DescriptorPath(fd).c_str(), real, sizeof real - 1);
        if (n > 0 && real[0] == '/' && static_cast<std::size_t>(n) < sizeof real - 1) {
            real[n] = '\0';
            struct stat there;
            if (std::strchr(real, '$') == nullptr && stat(real, &there) == 0 && there.st_dev == st.st_dev &&
                there.st_ino == st.st_ino && IsFree(real, fd)) {
                name_ = real;
                return;
            }
        }
        name_ = DescriptorPath(fd);
        for (int& copy : copies_) {
            if (IsFree(name_, fd))
                return;
            copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (copy < 0)
                break;
            name_ = DescriptorPath(copy);
        }
        if (!IsFree(name_, fd))
            name_.clear();
    }
    LoaderName(const LoaderName&) = delete;
    LoaderName& operator=(const LoaderName&) = delete;
    ~LoaderName()
    {
        for (int copy : copies_) {
            if (copy >= 0)
                close(copy);
        }
    }

    // Empty when every name tried is taken by another library.
    const std::string& Name() const { return name_; }

private:
    // Whether loading `name` gives the file `fd`: no library is loaded under
    // it, or the one that is, is that file.
    static bool IsFree(const std::string& name, int fd)
    {
        void* loaded = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (loaded == nullptr)
            return true;
        const void* image = ImageAddress(loaded);
        const bool same = image != nullptr && MappedFrom(fd, image) == Identity::Same;
        CloseLibrary(loaded);
        return same;
    }

    std::string name_;
    int copies_[8];
};

// What the loader said, in the user's terms: the name it was given is the
// user's path, and a message about the file itself starts with no name.
std::string InUsersTerms(std::string said, const std::string& name, const std::string& path)
{
    if (said.compare(0, name.size() + 2, name + ": ") == 0)
        said.erase(0, name.size() + 2);
    for (std::size_t at = said.find(name); at != std::string::npos; at = said.find(name, at + path.size()))
        said.replace(at, name.size(), path);
    return said;
}

// While the loader maps the file and runs its initialisers, a file cut
// short or rewritten since it was checked raises SIGBUS where a page is
// gone: the program ends with a message and status 2 instead. The handler
// only writes the message (with write(2)) and ends the program.
class BusErrorGuard
{
public:
    explicit BusErrorGuard(const char* path)
    {
        path_ = path;
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = &OnBusError;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &previous_);
    }
    BusErrorGuard(const BusErrorGuard&) = delete;
    BusErrorGuard& operator=(const BusErrorGuard&) = delete;
    ~BusErrorGuard() { sigaction(SIGBUS, &previous_, nullptr); }

private:
    static void OnBusError(int)
    {
        WriteMessage({"cannot load plug-in ", path_, ": the file changed while it was being loaded"});
        _exit(kExitError);
    }

    static const char* path_;
    struct sigaction previous_;
};

const char* BusErrorGuard::path_ = "";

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

    // The loader opens the file checked again, by its real path or through
    // its descriptor (LoaderName); once loaded, the image it mapped is
    // checked to be that file's.
    const std::string self = DescriptorPath(file.fd);
    struct stat viaSelf;
    if (stat(self.c_str(), &viaSelf) != 0 || viaSelf.st_dev != st.st_dev || viaSelf.st_ino != st.st_ino)
        throw refuse("it cannot be loaded by its descriptor: " + self +
                     " does not name the open file (is /proc mounted?)");
    const LoaderName loaderName(file.fd, st);
    const std::string& name = loaderName.Name();
    if (name.empty())
        throw refuse("other libraries are loaded under each name it could be loaded by");
    // The bundle owns the handle from the moment dlopen returns: what it
    // needs is allocated before.
    std::string bundlePath = path;
    void* handle = nullptr;
    {
        const PlugInCodeGuard guard("loading");
        const BusErrorGuard busErrors(path.c_str());
        handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (handle == nullptr) {
        const char* said = dlerror();
        throw refuse(InUsersTerms(said != nullptr ? said : "unknown error", name, path));
    }
    Bundle bundle(std::move(bundlePath), handle, nullptr, &CloseLibrary);
    const void* image = ImageAddress(handle);
    if (image == nullptr)
        throw refuse("the dynamic loader does not say where it mapped it");
    switch (MappedFrom(file.fd, image)) {
    case Identity::Same:
        break;
    case Identity::Other:
        throw refuse("it was replaced while it was being loaded");
    case Identity::Unknown:
        if (errno == ENOMEM)
            throw std::bad_alloc();
        throw refuse(std::string("cannot tell whether the file loaded is the file checked: ") + std::strerror(errno));
    }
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

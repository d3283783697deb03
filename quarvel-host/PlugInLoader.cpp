#include "quarvel-host/PlugInLoader.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "quarvel-host/BusErrorGuard.h"
#include "quarvel-host/ElfCheck.h"
#include "quarvel-host/PlugInError.h"
#include "quarvel-host/ProcMaps.h"
#include "quarvel-host/RunEnding.h"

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

// Where an address lies for a loaded object: in its code, elsewhere in its
// image, or outside it.
enum class Place
{
    kCode,     // an executable loadable segment
    kData,     // another loadable segment
    kOutside,  // none of its loadable segments (null included)
};

// Where `address` lies for the object loaded as `handle`, by its program
// headers as the loader mapped them. Elsewhere than with the GNU C library,
// whose link map and dlinfo this needs, nothing is told: kCode.
Place PlaceOf(const void* address, void* handle)
{
#if defined(__GLIBC__)
    link_map* object = nullptr;
    if (address == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &object) != 0 || object == nullptr)
        return Place::kOutside;
    struct Lookup
    {
        const link_map* object;
        uintptr_t address;
        Place place;
    } lookup{object, reinterpret_cast<uintptr_t>(address), Place::kOutside};
    dl_iterate_phdr(
        [](dl_phdr_info* loaded, std::size_t, void* data) {
            auto& lookup = *static_cast<Lookup*>(data);
            // The object is known by its load bias and the address of its
            // dynamic section. The bias alone can be another's: a program
            // not built position-independent has 0, and so has a library
            // loaded at the address it was linked for.
            if (loaded->dlpi_addr != lookup.object->l_addr)
                return 0;
            const ElfW(Phdr)* const headers = loaded->dlpi_phdr;
            bool isObject = false;
            for (ElfW(Half) i = 0; i < loaded->dlpi_phnum && !isObject; ++i) {
                isObject = headers[i].p_type == PT_DYNAMIC &&
                           reinterpret_cast<ElfW(Dyn)*>(loaded->dlpi_addr + headers[i].p_vaddr) == lookup.object->l_ld;
            }
            if (!isObject)
                return 0;
            for (ElfW(Half) i = 0; i < loaded->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = headers[i];
                // Unsigned: an address below the segment's start wraps past its size.
                const uintptr_t start = loaded->dlpi_addr + segment.p_vaddr;
                if (segment.p_type == PT_LOAD && lookup.address - start < segment.p_memsz) {
                    lookup.place = (segment.p_flags & PF_X) != 0 ? Place::kCode : Place::kData;
                    break;
                }
            }
            return 1;
        },
        &lookup);
    return lookup.place;
#else
    (void)handle;
    return address != nullptr ? Place::kCode : Place::kOutside;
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

// The address dlsym gives for the plug-in's GetPlugIn. For an indirect
// function it runs the resolver, the plug-in's code: an exception the
// resolver lets out ends the run as one from an initialiser does ("the
// plug-in failed while loading: ..."), before it unwinds into the C library,
// which holds its loader's lock meanwhile. The C library declares dlsym never
// to throw: it is called through a pointer the compiler cannot see through,
// so that noexcept is kept here.
void* LookUpEntry(void* handle) noexcept
{
    void* (*volatile const lookUp)(void*, const char*) = &dlsym;
    const PlugInCodeGuard guard("loading");
    return lookUp(handle, "GetPlugIn");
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
        // Each copy takes the lowest number free; the numbers of other
        // libraries' names are passed over until one is free, or no
        // descriptor is left.
        while (!IsFree(name_, fd)) {
            copies_.open.push_back(-1);
            const int copy = copies_.open.back() = fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (copy < 0) {
                name_.clear();
                return;
            }
            name_ = DescriptorPath(copy);
        }
    }
    LoaderName(const LoaderName&) = delete;
    LoaderName& operator=(const LoaderName&) = delete;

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
    // The copies made, closed when the name is no longer needed (or the
    // constructor fails).
    struct Copies
    {
        ~Copies()
        {
            for (int copy : open) {
                if (copy >= 0)
                    close(copy);
            }
        }
        std::vector<int> open;
    };

    Copies copies_;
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

} // namespace

PlugInBundle::PlugInBundle(PlugInBundle&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, nullptr)),
      entry_(std::exchange(other.entry_, nullptr)),
      close_(other.close_)
{
}

PlugInBundle& PlugInBundle::operator=(PlugInBundle&& other) noexcept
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

void PlugInBundle::Close() noexcept
{
    entry_ = nullptr;
    if (handle_ != nullptr)
        close_(std::exchange(handle_, nullptr));
}

PlugInBundle OpenPlugInBundle(const std::string& path)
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
    // GetPlugIn must be the plug-in's own: a lookup through the handle also
    // searches the libraries the plug-in needs, and finds theirs where it
    // has none. Told from the file, before any of its code runs.
    switch (ElfDefines(file.fd, "GetPlugIn")) {
    case ElfDefinition::kDefined:
        break;
    case ElfDefinition::kNotDefined:
        throw PlugInError("plug-in " + path + " does not export GetPlugIn");
    case ElfDefinition::kUnreadable:
        throw refuse(std::string("cannot read its dynamic symbol table: ") + std::strerror(errno));
    }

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
    // Until the bundle is handed out, or closed on a refusal.
    const BusErrorGuard busErrors(path.c_str(), file.fd, st);
    void* handle = nullptr;
    {
        const PlugInCodeGuard guard("loading");
        handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (handle == nullptr) {
        const char* said = dlerror();
        throw refuse(InUsersTerms(said != nullptr ? said : "unknown error", name, path));
    }
    PlugInBundle bundle(std::move(bundlePath), handle, nullptr, &CloseLibrary);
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
    // The address of GetPlugIn: for an indirect function, the one its
    // resolver returns, wherever that is. It must lie in the plug-in's code.
    // Whatever symbol names that address, its type tells nothing: data and
    // a function can share an address.
    void* const entry = LookUpEntry(handle);
    switch (PlaceOf(entry, handle)) {
    case Place::kCode:
        break;
    case Place::kData:
        throw PlugInError("plug-in " + path +
                          " exports GetPlugIn, but not as a function: it is not in the plug-in's code");
    case Place::kOutside:
        throw PlugInError("plug-in " + path + " exports GetPlugIn, but it resolves outside the plug-in's code");
    }
    bundle.entry_ = reinterpret_cast<GetPlugInProc>(entry);
    return bundle;
}

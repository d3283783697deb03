// The loader of quarvel-host: a plug-in file's path to a loaded library
// proven to be that very file, with its own GetPlugIn.
#pragma once

#include <string>
#include <utility>

#include "host/IPlugIn.h"

// An open bundle: its path, handle and entry point, and how to close it. It
// owns the handle: moved, never copied, and closed once, by Close() or when
// the last holder goes. Making or moving one allocates nothing.
class PlugInBundle
{
public:
    PlugInBundle(std::string path, void* handle, GetPlugInProc entry, void (*close)(void* handle)) noexcept
        : path_(std::move(path)), handle_(handle), entry_(entry), close_(close)
    {
    }
    PlugInBundle(PlugInBundle&& other) noexcept;
    PlugInBundle& operator=(PlugInBundle&& other) noexcept;
    PlugInBundle(const PlugInBundle&) = delete;
    PlugInBundle& operator=(const PlugInBundle&) = delete;
    ~PlugInBundle() { Close(); }

    const std::string& Path() const { return path_; }
    void* Handle() const { return handle_; }
    GetPlugInProc Entry() const { return entry_; }
    // Closes the handle, unless it is closed already.
    void Close() noexcept;

private:
    friend PlugInBundle OpenPlugInBundle(const std::string& path);

    std::string path_;
    void* handle_ = nullptr;
    GetPlugInProc entry_ = nullptr;
    void (*close_)(void* handle) = nullptr;
};

// Opens the plug-in file at `path` once and loads that very file: a regular
// file (a FIFO or a device is refused without blocking), an ELF shared
// object of this program's kind whose headers are sound, whose own dynamic
// symbol table defines GetPlugIn (one found only in a library it needs is
// never its entry), and whose GetPlugIn lies in its code: the address dlsym
// gives (for an indirect function, the one its resolver returns) in an
// executable loadable segment of the plug-in's image; data, or an address
// outside the image, is refused. The loader loads it by its real path, so
// that $ORIGIN, dladdr and the loader's messages name it, or through its
// descriptor where that path would reach another file or none; the image it
// mapped is checked to be the file opened. Another file loaded before under
// the same name is never handed back. Throws PlugInError, with the loader's
// own reason where it refuses. The program ends with a message and status 2
// should the plug-in's static initialisers, or the resolver of an indirect
// GetPlugIn, let an exception out, or should SIGBUS be raised from dlopen
// until the bundle is returned (the file cut short while it is mapped, or the
// plug-in's own code faulting), even where SIGBUS is blocked in the signal
// mask the program inherited. Closing the bundle ends it the same way should
// the plug-in's finalisers let an exception out.
PlugInBundle OpenPlugInBundle(const std::string& path);

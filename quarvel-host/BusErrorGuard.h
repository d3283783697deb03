// SIGBUS while the loader of quarvel-host maps and checks a plug-in: a
// message and exit status 2 in place of the signal's default.
#pragma once

#include <signal.h>
#include <sys/stat.h>

// From dlopen until the bundle is handed out, a page of the plug-in's image
// read raises SIGBUS where it is gone: the loader mapping the file, relocating
// it and running its initialisers, then the identity check and the lookup of
// GetPlugIn and of where it lies. A file cut short since it was checked does
// that (one rewritten at the same size raises nothing), as can the plug-in's
// own initialisers. While a guard lives, the program ends with a message and
// status 2 instead, whatever the signal mask it inherited: SIGBUS is unblocked
// in the guard's span (a fault under a blocked SIGBUS kills the process
// whatever the handler), and blocked again after where it was. The handler
// allocates nothing: it tells whether the file still open is as it was checked
// (fstat), writes the message (with write(2)) and ends the program. Guards do
// not nest: the handler speaks of the file of the one made last.
class BusErrorGuard
{
public:
    // `path` is the user's name for the file open as `fd`, `checked` what
    // fstat said of it when it was checked; both outlive the guard.
    BusErrorGuard(const char* path, int fd, const struct stat& checked);
    BusErrorGuard(const BusErrorGuard&) = delete;
    BusErrorGuard& operator=(const BusErrorGuard&) = delete;
    // Only SIGBUS is put back: the plug-in's initialisers may have changed
    // the rest of the mask, and that stays theirs.
    ~BusErrorGuard();

private:
    struct sigaction previous_;
    bool wasBlocked_ = false;
};

/*
 * Installs a SIGBUS handler for the span of a BusErrorGuard and records the path, descriptor, size
 * and modification time in file-scope globals, the only state a signal handler can reach. The
 * constructor saves the previous action and unblocks SIGBUS for the calling thread. The destructor
 * re-blocks it only if it was blocked before, then restores the saved action. The handler compares
 * a fresh fstat with the recorded values to pick its message, then exits.
 */
#include "quarvel-host/BusErrorGuard.h"

#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "quarvel-host/ExitStatus.h"
#include "quarvel-host/Messages.h"

namespace {

// What the handler needs, set before it is installed.
const char* gPath = "";
int gFd = -1;
off_t gSize = 0;
struct timespec gModified = {};

void OnBusError(int)
{
    struct stat now;
    // A failed fstat counts as unchanged, so the message then blames the plug-in's code. For
    // example, a file checked at 4096 bytes that is now 2048 reports that it changed.
    const bool changed = fstat(gFd, &now) == 0 &&
                         (now.st_size != gSize || now.st_mtim.tv_sec != gModified.tv_sec ||
                          now.st_mtim.tv_nsec != gModified.tv_nsec);
    WriteMessage({"cannot load plug-in ", gPath,
                  changed ? ": the file changed while it was being loaded"
                          : ": the plug-in's code faulted (SIGBUS) while it was being loaded"});
    // _exit runs no atexit handlers or static destructors from inside the handler.
    _exit(kExitError);
}

} // namespace

BusErrorGuard::BusErrorGuard(const char* path, int fd, const struct stat& checked)
{
    gPath = path;
    gFd = fd;
    gSize = checked.st_size;
    gModified = checked.st_mtim;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = &OnBusError;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &previous_);
    sigset_t bus;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    sigset_t before;
    // If pthread_sigmask fails, this stays false, so the destructor blocks nothing.
    wasBlocked_ = pthread_sigmask(SIG_UNBLOCK, &bus, &before) == 0 && sigismember(&before, SIGBUS) == 1;
}

BusErrorGuard::~BusErrorGuard()
{
    if (wasBlocked_) {
        sigset_t bus;
        sigemptyset(&bus);
        sigaddset(&bus, SIGBUS);
        pthread_sigmask(SIG_BLOCK, &bus, nullptr);
    }
    sigaction(SIGBUS, &previous_, nullptr);
}

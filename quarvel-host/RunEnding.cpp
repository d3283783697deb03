#include "quarvel-host/RunEnding.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "quarvel-host/ExceptionText.h"
#include "quarvel-host/ExitStatus.h"
#include "quarvel-host/Messages.h"
#include "quarvel-host/RowWriter.h"

namespace {

// The program runs on its main thread alone, and calls the plug-in from
// there, but the plug-in may start threads of its own, and any of them may
// end the run: what the endings read is atomic.
std::atomic<const char*> gProgramStep{"starting"};
std::atomic<const char*> gPlugInStep{"loading"};
std::atomic<const char*> gPlugInCode{nullptr};  // null: the program's own code runs

// The program's own thread, set before the plug-in is loaded (so before any
// thread of the plug-in's starts): any other is the plug-in's.
pthread_t gMainThread;
std::atomic<bool> gMainThreadKnown{false};

// Who ends the run: nobody yet, main by returning, or someone else (an exit
// from the plug-in's code, a terminate). The first to claim it decides.
enum Ending : int { kRunning, kMainReturned, kEndedElsewhere };
std::atomic<int> gEnding{kRunning};

// The rows that go out on an ending, and the lock that keeps them alive
// while one goes out.
std::mutex gRowsLock;
RowWriter* gRows = nullptr;

// Whether this thread claimed the ending: its own ending code may run the
// plug-in's again (what() of the exception that ended the run).
thread_local bool tEndingHere = false;

// Whether this thread is one the plug-in started.
bool OnPlugInThread() noexcept
{
    return gMainThreadKnown.load() && pthread_equal(pthread_self(), gMainThread) == 0;
}

// Claims the ending for someone other than main; false when it is claimed already.
bool ClaimEnding() noexcept
{
    int running = kRunning;
    tEndingHere = gEnding.compare_exchange_strong(running, kEndedElsewhere);
    return tEndingHere;
}

// Another thread is ending the run, with its own message and status: this
// one waits for that.
[[noreturn]] void AwaitTheEnding() noexcept
{
    for (;;)
        pause();
}

// The whole rows so far go out. The lock is never released: nothing more is
// written after them, and the writer stays alive until the run ends.
void FlushRows() noexcept
{
    gRowsLock.lock();
    if (gRows != nullptr)
        gRows->FlushForEnding();
}

// Registered before the plug-in is loaded, so it runs after every exit
// handler the plug-in registers, and before the loader's finalisers.
void OnExit()
{
    if (tEndingHere) {
        // The plug-in's code, run while this thread ends the run (what() of
        // the exception that ended it), called exit(): the rows went out.
        WriteMessage({"the plug-in ended the program while ", gPlugInStep.load()});
        _exit(kExitError);
    }
    if (!ClaimEnding()) {
        if (gEnding.load() == kMainReturned)
            return;  // the ordinary end
        AwaitTheEnding();
    }
    FlushRows();
    WriteMessage({"the plug-in ended the program while ", gPlugInStep.load()});
    _exit(kExitError);
}

} // namespace

void SetProgramStep(const char* doing) noexcept
{
    gProgramStep = doing;
}

void SetPlugInStep(const char* step) noexcept
{
    gPlugInStep = step;
}

void ReportOutOfMemory() noexcept
{
    WriteMessage({"out of memory ", gProgramStep.load()});
}

void ReportFailedStep(const char* what) noexcept
{
    WriteMessage({"failed ", gProgramStep.load(), ": ", what});
}

PlugInCode::PlugInCode(const char* doing) noexcept : previous_(gPlugInCode.exchange(doing))
{
    gPlugInStep = doing;
}

PlugInCode::~PlugInCode()
{
    gPlugInCode = previous_;
}

void EndRunFromTerminate() noexcept
{
    // Once main has returned, what ends here are the finalisers: the run
    // still fails. Another thread's ending stands over this one.
    if (tEndingHere) {
        // The plug-in's code, run while this thread ends the run, failed
        // again (what() of the exception that ended it threw).
        WriteMessage({"the plug-in failed again while the run was ending"});
        _exit(kExitError);
    }
    const bool finalising = gEnding.load() == kMainReturned;
    if (finalising)
        tEndingHere = true;
    else if (!ClaimEnding())
        AwaitTheEnding();
    FlushRows();
    const char* what = TerminatingExceptionText();
    const char* plugInCode = finalising ? "unloading" : gPlugInCode.load();
    if (OnPlugInThread()) {
        // Whatever the program's own thread is doing (its code or the
        // plug-in's), this failure is the plug-in's thread's.
        WriteMessage({"the plug-in's thread failed: ", what});
    } else if (plugInCode != nullptr) {
        WriteMessage({"the plug-in failed while ", plugInCode, ": ", what});
    } else if (what != kNoReadableException) {
        ReportFailedStep(what);
    } else if (void* probe = std::malloc(256)) {
        // Short of memory from the start (a tight address-space limit), the
        // runtime has no reserve for exceptions and ends the program here,
        // with none; the probe tells that case from any other.
        std::free(probe);
        WriteMessage({"ended by the C++ runtime ", gProgramStep.load(), " with ", what});
    } else {
        ReportOutOfMemory();
    }
    _exit(kExitError);
}

void InstallRunEndings() noexcept
{
    gMainThread = pthread_self();
    gMainThreadKnown = true;
    std::set_terminate(&EndRunFromTerminate);
    static bool watching = false;
    if (!watching)
        watching = std::atexit(&OnExit) == 0;
}

RowsOnEnding::RowsOnEnding(RowWriter& rows) noexcept
{
    const std::lock_guard<std::mutex> lock(gRowsLock);
    gRows = &rows;
}

RowsOnEnding::~RowsOnEnding()
{
    const std::lock_guard<std::mutex> lock(gRowsLock);
    gRows = nullptr;
}

void MainReturns() noexcept
{
    int running = kRunning;
    if (!gEnding.compare_exchange_strong(running, kMainReturned))
        AwaitTheEnding();
}

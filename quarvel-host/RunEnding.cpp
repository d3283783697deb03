#include "quarvel-host/RunEnding.h"

#include <unistd.h>

#include <cstdlib>
#include <exception>

#include "quarvel-host/ExceptionText.h"
#include "quarvel-host/ExitStatus.h"
#include "quarvel-host/Messages.h"
#include "quarvel-host/RowWriter.h"

namespace {

// One run, one thread: the plug-in starts none, and the program calls it
// from its main thread alone.
const char* gProgramStep = "starting";
const char* gPlugInDoing = nullptr;  // null: the program's own code runs
bool gFinalising = false;
RowWriter* gRows = nullptr;

void FlushRows() noexcept
{
    if (gRows != nullptr)
        gRows->Flush();
}

// Registered before the plug-in is loaded, so it runs after every exit
// handler the plug-in registers, and before the loader's finalisers.
void OnExit()
{
    if (gPlugInDoing == nullptr || gFinalising)
        return;  // the ordinary end
    FlushRows();
    WriteMessage({"the plug-in ended the program while ", gPlugInDoing});
    _exit(kExitError);
}

} // namespace

void SetProgramStep(const char* doing) noexcept
{
    gProgramStep = doing;
}

void ReportOutOfMemory() noexcept
{
    WriteMessage({"out of memory ", gProgramStep});
}

void ReportFailedStep(const char* what) noexcept
{
    WriteMessage({"failed ", gProgramStep, ": ", what});
}

PlugInCode::PlugInCode(const char* doing) noexcept : previous_(gPlugInDoing)
{
    gPlugInDoing = doing;
}

PlugInCode::~PlugInCode()
{
    gPlugInDoing = previous_;
}

void EndRunFromTerminate() noexcept
{
    FlushRows();
    const char* what = TerminatingExceptionText();
    if (gPlugInDoing != nullptr) {
        WriteMessage({"the plug-in failed while ", gPlugInDoing, ": ", what});
    } else if (what != kNoReadableException) {
        ReportFailedStep(what);
    } else if (void* probe = std::malloc(256)) {
        // Short of memory from the start (a tight address-space limit), the
        // runtime has no reserve for exceptions and ends the program here,
        // with none; the probe tells that case from any other.
        std::free(probe);
        WriteMessage({"ended by the C++ runtime ", gProgramStep, " with ", what});
    } else {
        ReportOutOfMemory();
    }
    _exit(kExitError);
}

void InstallRunEndings() noexcept
{
    std::set_terminate(&EndRunFromTerminate);
    static bool watching = false;
    if (!watching)
        watching = std::atexit(&OnExit) == 0;
}

RowsOnEnding::RowsOnEnding(RowWriter& rows) noexcept
{
    gRows = &rows;
}

RowsOnEnding::~RowsOnEnding()
{
    gRows = nullptr;
}

void EnterFinalisers() noexcept
{
    gFinalising = true;
    gPlugInDoing = "unloading";
}

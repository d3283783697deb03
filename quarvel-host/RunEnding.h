// How a run of quarvel-host ends. The program runs on its main thread alone,
// and ends only by returning from main, or by its own paths to _exit. Any
// other end is the plug-in's: one exit() made by the plug-in's code, on any
// thread, while nothing else is ending the run; or the C++ runtime's
// terminate (an exception that nothing can catch, on the program's thread or
// on one of the plug-in's, or memory so short that not even std::bad_alloc
// can be made). Either way the whole rows printed so far go out, then one
// message on standard error, and the run ends with status 2: never by
// SIGABRT, never with status 0 and rows missing.
//
// Not kept, because nothing here can keep it: two ends at once, such as
// exit() from two threads, or a plug-in thread's exit() or terminate while
// the program's own thread is ending, once main has returned (C and C++
// leave a second exit undefined, and the C library runs both: the run can
// end with status 0, no message and rows lost); the program's thread ended,
// or a call into the plug-in left, by other means than returning or
// throwing (pthread_exit, a longjmp out of the call); and a plug-in that
// changes what the whole process runs on (std::set_terminate, signal
// dispositions, fork).
#pragma once

class RowWriter;

// What the program itself is doing, for a message should memory run out or
// the run end outside the plug-in's code: "out of memory DOING".
void SetProgramStep(const char* doing) noexcept;

// Where the plug-in's life is ("loading", "registering", "starting",
// "printing rows", "stopping", "unloading"), for the message that says it
// ended the program: "the plug-in ended the program while STEP".
void SetPlugInStep(const char* step) noexcept;

// "quarvel-host: out of memory DOING", without allocating.
void ReportOutOfMemory() noexcept;
// "quarvel-host: failed DOING: WHAT", without allocating.
void ReportFailedStep(const char* what) noexcept;

// Marks a stretch where the plug-in's own code runs, `doing` that: its
// initialisers and finalisers, and each call into it. Its step is `doing`
// from here on; a terminate inside is the plug-in's: "the plug-in failed
// while DOING: ...". Scopes nest; each restores the mark that was before.
class PlugInCode
{
public:
    explicit PlugInCode(const char* doing) noexcept;
    PlugInCode(const PlugInCode&) = delete;
    PlugInCode& operator=(const PlugInCode&) = delete;
    ~PlugInCode();

private:
    const char* previous_;
};

// The terminate handler of the run: the rows so far, then a message (whose
// fault it is, and what the exception being handled says, or that there is
// none this runtime can read, or that memory ran out), then _exit with
// status 2. On any thread but the program's own it is the plug-in's thread
// that failed: "the plug-in's thread failed: ...", whatever the program's
// thread is doing meanwhile.
[[noreturn]] void EndRunFromTerminate() noexcept;

// Installs the run's endings, on the program's main thread, before the
// plug-in is loaded: it takes note of that thread, and sets the terminate
// handler and the watch on exit() (an atexit handler, which the plug-in's
// own exit handlers run before).
void InstallRunEndings() noexcept;

// While it lives, `rows` go out before the run ends by either way: whole
// rows, however far another thread has got with the next one.
class RowsOnEnding
{
public:
    explicit RowsOnEnding(RowWriter& rows) noexcept;
    RowsOnEnding(const RowsOnEnding&) = delete;
    RowsOnEnding& operator=(const RowsOnEnding&) = delete;
    ~RowsOnEnding();
};

// main is about to return: from here on an exit() is the ordinary end, and
// what runs are finalisers, a plug-in's that the loader keeps among them (a
// terminate there is the plug-in's, while unloading). Where another thread
// is already ending the run, it never returns: that ending stands.
void MainReturns() noexcept;

// How a run of quarvel-host ends when it cannot end the ordinary way: the
// C++ runtime's terminate (an exception that nothing can catch, or memory so
// short that not even std::bad_alloc can be made), or a call of exit() from
// the plug-in's code. Either way the rows printed so far go out, then one
// message on standard error, and the run ends with status 2: never by
// SIGABRT, never with status 0 and rows missing.
#pragma once

class RowWriter;

// What the program itself is doing, for a message should memory run out or
// the run end outside the plug-in's code: "out of memory DOING".
void SetProgramStep(const char* doing) noexcept;

// "quarvel-host: out of memory DOING", without allocating.
void ReportOutOfMemory() noexcept;
// "quarvel-host: failed DOING: WHAT", without allocating.
void ReportFailedStep(const char* what) noexcept;

// Marks a stretch where the plug-in's own code runs: its initialisers and
// finalisers, and each call into it. A terminate or an exit() inside is the
// plug-in's: "the plug-in failed while DOING: ..." or "the plug-in ended the
// program while DOING". Scopes nest; each restores what was before.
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
// none, or that memory ran out), then _exit with status 2.
[[noreturn]] void EndRunFromTerminate() noexcept;

// Installs the run's endings, before the plug-in is loaded: the terminate
// handler, and the watch on exit() (an atexit handler, which the plug-in's
// own exit handlers run before).
void InstallRunEndings() noexcept;

// While it lives, `rows` go out before the run ends by either way.
class RowsOnEnding
{
public:
    explicit RowsOnEnding(RowWriter& rows) noexcept;
    RowsOnEnding(const RowsOnEnding&) = delete;
    RowsOnEnding& operator=(const RowsOnEnding&) = delete;
    ~RowsOnEnding();
};

// The program's own work is done: what runs from here on are finalisers, a
// plug-in's that the loader keeps among them. A terminate there is the
// plug-in's, while unloading; an exit is the ordinary end.
void EnterFinalisers() noexcept;

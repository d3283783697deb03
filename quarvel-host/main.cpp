// quarvel-host: loads the Corvane2022 plug-in as the host application would,
// registers it, creates its services and prints ruby rows.
//
//   quarvel-host [--plugin PATH] [--all] [--] [TEXT...]
//
// Prints one line per character of TEXT (or of standard input when there is no
// TEXT): U+XXXX, the character, then the six strings of its row, tab-separated.
// Its units, each in a file of its name: Options (the command line),
// PlugInLoader (a path to a loaded library proven to be that file), ElfCheck
// (the file's headers judged before it is loaded), ProcMaps (which file is
// mapped where), LoadedPlugIn (the plug-in's life: registered, started,
// stopped), PlugInCall (a call into the plug-in), PlugInError, InputPrinter
// (input read and decoded in pieces), Utf8Stream (the decoder), RowPrinter
// (the rows of decoded characters), RowWriter (checked, buffered output),
// Messages (one-line messages on standard error), ExceptionText (what an
// exception says), RunEnding (how a run ends), ExitStatus.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "host/WideString.h"
#include "quarvel-host/ExceptionText.h"
#include "quarvel-host/ExitStatus.h"
#include "quarvel-host/InputPrinter.h"
#include "quarvel-host/LoadedPlugIn.h"
#include "quarvel-host/Messages.h"
#include "quarvel-host/Options.h"
#include "quarvel-host/PlugInError.h"
#include "quarvel-host/RowPrinter.h"
#include "quarvel-host/RowWriter.h"
#include "quarvel-host/RunEnding.h"

namespace {

// A closed standard descriptor is held by /dev/null opened the wrong way
// round (standard input for writing, standard output and error for reading):
// using it still fails with EBADF, and nothing the program opens (the
// bundle, say) can take its number.
void HoldClosedStandardDescriptors()
{
    const int modes[] = {O_WRONLY, O_RDONLY, O_RDONLY};
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int held = open("/dev/null", modes[fd]);
            if (held != fd && held >= 0)
                close(held);
        }
    }
}

// The bundle built next to this program; a PlugInError where the program's
// own directory cannot be found (never a path relative to the current
// directory, where any file of that name would be loaded).
std::string BundleNextToProgram()
{
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    const char* const ask = "; give the plug-in's path with --plugin PATH";
    if (n <= 0)
        throw PlugInError(std::string("cannot find the plug-in next to this program: /proc/self/exe cannot be read (") +
                          (n < 0 ? std::strerror(errno) : "empty") + ")" + ask);
    const std::string program(self, static_cast<std::size_t>(n));
    const std::string path = DefaultPlugInPath(program);
    if (path.empty())
        throw PlugInError("cannot find the plug-in next to this program: its directory is unknown (it runs as " +
                          program + ")" + ask);
    return path;
}

// The rows of the text, or of every character, with the plug-in's Rubydata;
// the exit status so far. Throws PlugInError when the plug-in fails.
int PrintRowsWith(LoadedPlugIn& plugIn, const Options& options, RowWriter& out)
{
    SetProgramStep("starting the plug-in");
    plugIn.Start();
    SetPlugInStep("printing rows");
    RowPrinter rows(plugIn.Data(), out);
    std::string inputError;
    if (options.all) {
        SetProgramStep("printing every row");
        rows.PrintAll();
    } else {
        SetProgramStep(options.texts.empty() ? "reading standard input" : "reading the text arguments");
        InputPrinter input(rows, out);
        if (options.texts.empty()) {
            input.PrintStream(STDIN_FILENO, "standard input");
        } else {
            for (const Options::Text& text : options.texts) {
                if (!input.PrintArgument(text) || out.Failed())
                    break;
            }
        }
        inputError = input.Error();
    }
    SetProgramStep("writing messages");
    int status = rows.Finish();
    if (!inputError.empty()) {
        out.Flush();  // the rows before the bad input come first
        ReportError(inputError);
        status = kExitError;
    }
    return status;
}

// Reports the failure being handled, after the rows before it: a PlugInError
// as it says, memory that ran out with what was being done.
void ReportFailure(RowWriter& out) noexcept
{
    out.Flush();
    try {
        throw;
    } catch (const PlugInError& e) {
        ReportError(e.what());
        if (!e.Later().empty())
            ReportError(e.Later());
    } catch (const std::bad_alloc&) {
        ReportOutOfMemory();
    } catch (...) {
        ReportFailedStep(HandledExceptionText());
    }
}

// Loads the plug-in and prints the rows; the exit status so far. The rows
// and the first failure's message go out before the plug-in is stopped and
// unloaded; a failure while stopping or unloading adds a line of its own.
int LoadAndPrint(const Options& options, RowWriter& out)
{
    try {
        SetProgramStep("loading the plug-in");
        const std::string path =
            options.pluginPath.empty() ? BundleNextToProgram() : options.pluginPath;
        LoadedPlugIn plugIn(OpenPlugInBundle(path));
        int status = kExitError;
        try {
            status = PrintRowsWith(plugIn, options, out);
        } catch (...) {
            ReportFailure(out);
        }
        SetProgramStep("stopping the plug-in");
        SetPlugInStep("stopping");
        out.Flush();  // the rows go out before the plug-in's code runs again
        plugIn.Stop();
        return status;
    } catch (...) {
        ReportFailure(out);
        return kExitError;
    }
}

int Run(int argc, char** argv)
{
    SetProgramStep("reading the command line");
    const ParsedOptions parsed = ParseOptions(argc, argv);
    if (!parsed.error.empty()) {
        ReportError(parsed.error);
        const char* usage = UsageText();
        std::fprintf(stderr, "%.*s  (--help tells more)\n", static_cast<int>(std::strcspn(usage, "\n")), usage);
        return kExitError;
    }
    const Options& options = parsed.options;
    SetProgramStep("setting up output");
    RowWriter out(STDOUT_FILENO);
    const RowsOnEnding flushedOnEnding(out);
    int status = 0;
    if (options.help)
        out.WriteText(UsageText(), std::strlen(UsageText()));
    else
        status = LoadAndPrint(options, out);
    SetProgramStep("writing messages");
    if (!out.Flush()) {
        ReportError(std::string("cannot write output: ") + std::strerror(out.Error()));
        status = kExitError;
    }
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    HoldClosedStandardDescriptors();
    // Past a file-size limit a write fails with EFBIG, which is reported,
    // instead of ending the program by the signal. SIGPIPE stays as it is.
    signal(SIGXFSZ, SIG_IGN);
    InstallRunEndings();
    int status = kExitError;
    try {
        status = Run(argc, argv);
    } catch (const std::bad_alloc&) {
        ReportOutOfMemory();
    } catch (...) {
        ReportFailedStep(HandledExceptionText());
    }
    MainReturns();
    return status;
}

// quarvel-host: loads the Corvane2022 plug-in as the host application would,
// registers it, creates its services and prints ruby rows.
//
//   quarvel-host [--plugin PATH] [--all] [--] [TEXT...]
//
// Prints one line per character of TEXT (or of standard input when there is no
// TEXT): U+XXXX, the character, then the six strings of its row, tab-separated.
// The pieces: Options (the command line), LoadedPlugIn (the bundle and its
// services), InputPrinter (input read and decoded in pieces), RowPrinter (the
// rows of decoded characters), RowWriter (checked, buffered output).

#include <fcntl.h>
#include <poll.h>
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

// What the program is doing, for a message should memory run out.
const char* gDoing = "starting";

// The end of a run whose memory ran out outside a plug-in call: what was
// being done, without allocating.
void OutOfMemory()
{
    std::fprintf(stderr, "quarvel-host: out of memory %s\n", gDoing);
}

// Where the C++ runtime ends the program. Short of memory from the start (a
// tight address-space limit), the runtime has no reserve for exceptions:
// the std::bad_alloc of a failed allocation cannot even be made, and the
// runtime ends the program here, with no exception. Whatever the cause, the
// program ends with a message and status 2, not with SIGABRT.
[[noreturn]] void Terminate()
{
    if (const char* what = CurrentExceptionText()) {
        std::fprintf(stderr, "quarvel-host: failed %s: %s\n", gDoing, what);
    } else if (void* probe = std::malloc(256)) {
        std::free(probe);
        std::fprintf(stderr, "quarvel-host: ended by the C++ runtime %s\n", gDoing);
    } else {
        OutOfMemory();
    }
    _exit(kExitError);
}

int Run(int argc, char** argv)
{
    gDoing = "reading the command line";
    const ParsedOptions parsed = ParseOptions(argc, argv);
    if (!parsed.error.empty()) {
        ReportError(parsed.error);
        const char* usage = UsageText();
        std::fprintf(stderr, "%.*s  (--help tells more)\n", static_cast<int>(std::strcspn(usage, "\n")), usage);
        return kExitError;
    }
    const Options& options = parsed.options;
    gDoing = "setting up output";
    RowWriter out(STDOUT_FILENO);
    int status = 0;

    if (options.help) {
        out.WriteText(UsageText(), std::strlen(UsageText()));
    } else {
        try {
            gDoing = "loading the plug-in";
            const std::string path =
                options.pluginPath.empty() ? BundleNextToProgram() : PlugInFilePath(options.pluginPath);
            LoadedPlugIn plugIn(LoadedPlugIn::OpenBundle(path));
            plugIn.Start();
            RowPrinter rows(plugIn.Data(), out);
            std::string inputError;
            if (options.all) {
                gDoing = "printing every row";
                rows.PrintAll();
            } else {
                gDoing = options.texts.empty() ? "reading standard input" : "reading the text arguments";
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
            gDoing = "writing messages";
            status = rows.Finish();
            if (!inputError.empty()) {
                out.Flush();  // the rows before the bad input come first
                ReportError(inputError);
                status = kExitError;
            }
            gDoing = "stopping the plug-in";
            out.Flush();  // the rows go out before the plug-in's code runs again
            plugIn.Stop();
        } catch (const PlugInError& e) {
            out.Flush();
            ReportError(e.what());
            status = kExitError;
        } catch (const std::bad_alloc&) {
            // The plug-in is stopped; the rows before go out first.
            out.Flush();
            OutOfMemory();
            status = kExitError;
        }
    }
    gDoing = "writing messages";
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
    std::set_terminate(&Terminate);
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        OutOfMemory();
        return kExitError;
    } catch (const std::exception& e) {
        ReportError(e.what());
        return kExitError;
    }
}

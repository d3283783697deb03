// quarvel-host: loads the Corvane2022 plug-in as the host application would,
// registers it, creates its services and prints ruby rows.
//
//   quarvel-host [--plugin PATH] [--all] [--] [TEXT...]
//
// Prints one line per character of TEXT (or of standard input when there is no
// TEXT): U+XXXX, the character, then the six strings of its row, tab-separated.
// The pieces: Options (the command line), Utf8StreamDecoder (input read and
// decoded in pieces), LoadedPlugIn (the bundle and its services), RowWriter
// (checked, buffered output).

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
#include "host/app/ExitStatus.h"
#include "host/app/LoadedPlugIn.h"
#include "host/app/Options.h"
#include "host/app/RowWriter.h"
#include "host/app/Utf8Stream.h"
#include "ruby/ICorvaneData.h"

namespace {

constexpr uint32_t kByteOrderMark = 0xFEFF;
// Characters outside the table named one by one; the rest are counted.
constexpr uint64_t kNamedOutsideTable = 10;
// Bytes read or decoded at a time.
constexpr std::size_t kInputPiece = 64 * 1024;

void Fail(const std::string& message)
{
    std::fprintf(stderr, "quarvel-host: %s\n", message.c_str());
}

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

std::string CodePointName(uint32_t c)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", c);
    return buf;
}

// Rows of decoded characters: whitespace skipped, characters outside the
// table named on standard error (the first ten) and counted.
class RowPrinter
{
public:
    RowPrinter(ICorvaneData& data, RowWriter& out) : data_(data), out_(out) {}

    void Print(const uint32_t* codePoints, std::size_t count)
    {
        for (std::size_t i = 0; i < count && !out_.Failed(); ++i) {
            const uint32_t c = codePoints[i];
            if (c >= kRubyFirstCodePoint && c <= kRubyLastCodePoint)
                PrintRow(c);
            else if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                Outside(c);
        }
    }

    void PrintAll()
    {
        for (uint32_t c = kRubyFirstCodePoint; c <= kRubyLastCodePoint && !out_.Failed(); ++c)
            PrintRow(c);
    }

    // The closing line on characters outside the table, unless output has
    // failed; the exit status so far.
    int Finish()
    {
        if (outside_ > kNamedOutsideTable && out_.Flush()) {
            Fail(std::to_string(outside_ - kNamedOutsideTable) +
                 " more characters outside the ruby table were skipped (" + std::to_string(outside_) +
                 " in all)");
        }
        return outside_ > 0 ? kExitOutsideTable : 0;
    }

private:
    void PrintRow(uint32_t c)
    {
        try {
            const WideString fields[] = {data_.GetPinyin(c), data_.GetPinyinCapitalized(c), data_.GetPinyinUpper(c),
                                         data_.GetZhuyin(c), data_.GetStrokeCount(c),       data_.GetSortKey(c)};
            out_.WriteRow(c, fields, sizeof fields / sizeof fields[0]);
        } catch (...) {
            throw PlugInError("the plug-in failed on " + CodePointName(c) + ": " + CurrentExceptionText());
        }
    }

    void Outside(uint32_t c)
    {
        if (++outside_ > kNamedOutsideTable)
            return;
        if (!out_.Flush())  // the rows before it come first
            return;
        Fail(CodePointName(c) + " is outside the ruby table (" + CodePointName(kRubyFirstCodePoint) + ".." +
             CodePointName(kRubyLastCodePoint) + "); skipped");
    }

    ICorvaneData& data_;
    RowWriter& out_;
    uint64_t outside_ = 0;
};

// Decodes one input in pieces and prints its rows. False when it is not UTF-8
// or cannot be read; Error() then says so. Once output has failed, nothing
// more is read or judged.
class InputPrinter
{
public:
    InputPrinter(RowPrinter& rows, const RowWriter& out) : rows_(rows), out_(out) { codePoints_.reserve(kInputPiece); }

    // What is wrong with the input; the caller reports it after the rows
    // before it have gone out.
    const std::string& Error() const { return error_; }

    bool PrintArgument(const Options::Text& text)
    {
        Utf8StreamDecoder decoder;
        const std::string name = "argument " + std::to_string(text.position);
        const char* bytes = text.bytes;
        for (std::size_t left = std::strlen(bytes); left > 0 && !out_.Failed();) {
            const std::size_t n = left < kInputPiece ? left : kInputPiece;
            if (!Decode(decoder, bytes, n, false, name))
                return false;
            bytes += n;
            left -= n;
        }
        return Finish(decoder, name);
    }

    bool PrintStandardInput()
    {
        Utf8StreamDecoder decoder;
        std::vector<char> buffer(kInputPiece);
        bool atStart = true;
        while (!out_.Failed()) {
            const ssize_t n = read(STDIN_FILENO, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // A descriptor someone else made non-blocking.
                pollfd ready{STDIN_FILENO, POLLIN, 0};
                poll(&ready, 1, -1);
                continue;
            }
            if (n < 0) {
                error_ = std::string("cannot read standard input: ") + std::strerror(errno);
                return false;
            }
            if (n == 0)
                break;
            if (!Decode(decoder, buffer.data(), static_cast<std::size_t>(n), atStart, "standard input"))
                return false;
            atStart = atStart && codePoints_.empty();
        }
        return Finish(decoder, "standard input");
    }

private:
    // `atStart`: nothing has been decoded from this input yet, so a
    // byte-order mark is skipped.
    bool Decode(Utf8StreamDecoder& decoder, const char* bytes, std::size_t size, bool atStart,
                const std::string& name)
    {
        codePoints_.clear();
        const bool ok = decoder.Feed(bytes, size, codePoints_);
        const std::size_t skip = atStart && !codePoints_.empty() && codePoints_[0] == kByteOrderMark ? 1 : 0;
        rows_.Print(codePoints_.data() + skip, codePoints_.size() - skip);
        if (!ok && !out_.Failed())
            Refuse(decoder, name);
        return ok;
    }

    bool Finish(Utf8StreamDecoder& decoder, const std::string& name)
    {
        if (out_.Failed() || decoder.Finish())
            return true;
        Refuse(decoder, name);
        return false;
    }

    void Refuse(const Utf8StreamDecoder& decoder, const std::string& name)
    {
        error_ = name + " is not valid UTF-8 at byte " + std::to_string(decoder.ErrorOffset()) + ": " +
                   decoder.Error();
    }

    RowPrinter& rows_;
    const RowWriter& out_;
    std::string error_;
    std::vector<uint32_t> codePoints_;
};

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
        Fail(parsed.error);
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
                    input.PrintStandardInput();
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
                Fail(inputError);
                status = kExitError;
            }
            gDoing = "stopping the plug-in";
            out.Flush();  // the rows go out before the plug-in's code runs again
            plugIn.Stop();
        } catch (const PlugInError& e) {
            out.Flush();
            Fail(e.what());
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
        Fail(std::string("cannot write output: ") + std::strerror(out.Error()));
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
        Fail(e.what());
        return kExitError;
    }
}

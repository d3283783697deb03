// The host program as a whole: rows from a good plug-in; broken plug-ins and
// files that are not plug-ins; failing output and input; the command line;
// bad input; running short of address space; and memory and diagnostics that
// stay bounded on a large input.

#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/HostRun.h"
#include "tests/Sanitizers.h"

namespace {

struct Result
{
    int status = -1;
    std::string out;
};

// Runs a shell command line; standard error joins standard output when asked.
Result RunShell(const std::string& command)
{
    Result result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0)
        result.out.append(buf.data(), n);
    const int raw = pclose(pipe);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return result;
}

const std::string kHost = QUARVEL_HOST;

TEST(HostProgramTest, PrintsOneLinePerCharacterFromTheBuiltBundle)
{
    const Result r = RunShell(kHost + " 中文 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.rfind("U+4E2D\t中\t", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nU+6587\t文\t"), std::string::npos) << r.out;
    // Eight tab-separated columns on each line.
    size_t lines = 0;
    size_t tabs = 0;
    for (char ch : r.out) {
        lines += ch == '\n';
        tabs += ch == '\t';
    }
    EXPECT_EQ(lines, 2u);
    EXPECT_EQ(tabs, 14u);
}

TEST(HostProgramTest, ReadsStandardInputAndLoadsAnExplicitPlugin)
{
    const Result r = RunShell("printf '一\\n' | " + kHost + " --plugin " BUNDLE_EXECUTABLE " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.rfind("U+4E00\t一\t", 0), 0u) << r.out;
}

TEST(HostProgramTest, AllPrintsEveryRow)
{
    const Result r = RunShell(kHost + " --all | wc -l");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(std::stoi(r.out), 20902);
}

TEST(HostProgramTest, CharacterOutsideTheTableIsReportedAndTheRunGoesOn)
{
    const Result r = RunShell(kHost + " 'A一' 2>&1");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("U+0041 is outside the ruby table"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("U+4E00\t一\t"), std::string::npos) << r.out;
}

// --- Copies of plug-ins with their headers patched -------------------------------------

// A copy of `bytes` with the native value `value` at `offset`.
template <typename T>
std::string Patched(std::string bytes, std::size_t offset, T value)
{
    std::memcpy(&bytes[offset], &value, sizeof value);
    return bytes;
}

std::string Repeat(const std::string& text, std::size_t times)
{
    std::string all;
    for (std::size_t i = 0; i < times; ++i)
        all += text;
    return all;
}

ElfW(Ehdr) HeaderOf(const std::string& image)
{
    ElfW(Ehdr) header;
    std::memcpy(&header, image.data(), sizeof header);
    return header;
}

// Where the loadable segments of the ELF image `image` end in the file.
std::size_t LoadEnd(const std::string& image)
{
    const ElfW(Ehdr) header = HeaderOf(image);
    std::size_t end = 0;
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment;
        std::memcpy(&segment, image.data() + header.e_phoff + i * sizeof segment, sizeof segment);
        if (segment.p_type == PT_LOAD && segment.p_filesz != 0)
            end = std::max<std::size_t>(end, segment.p_offset + segment.p_filesz);
    }
    return end;
}

// The `n`th program header of type `type` in the ELF image `image`, and
// where it is in the image.
struct ProgramHeader
{
    std::size_t index = 0;
    std::size_t at = 0;
    ElfW(Phdr) header{};
};

ProgramHeader FindProgramHeader(const std::string& image, uint32_t type, std::size_t n = 0)
{
    const ElfW(Ehdr) header = HeaderOf(image);
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        ProgramHeader found;
        found.index = i;
        found.at = header.e_phoff + i * sizeof found.header;
        std::memcpy(&found.header, image.data() + found.at, sizeof found.header);
        if (found.header.p_type == type && n-- == 0)
            return found;
    }
    ADD_FAILURE() << "no program header of type " << type;
    return {};
}

std::string Directory(const std::string& path)
{
    return path.substr(0, path.rfind('/'));
}

std::string BaseName(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

struct HostCase
{
    const char* name;
    HostRun run;
    int status;
    // A fragment of standard error; ending in a newline, the end of its only
    // line; empty: nothing there.
    std::string message;
    std::string outStart;     // how standard output starts (when captured)
    int outLines = -1;        // its line count; -1: not checked
};

TEST(HostProgramTest, FailuresAndConventionsCaseByCase)
{
    TempDir temp;
    const std::string fifo = temp.path + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string bundle = BUNDLE_EXECUTABLE;
    const std::string row = "U+4E00\t一\tyī\tYī\tYĪ\tㄧ\t1\tYI1,01;\n";

    // Copies of the bundle that the loader must refuse before it maps them:
    // cut short (a half-copied install), for another CPU or class, or not a
    // shared object. Offsets are those of the ELF header.
    const std::string image = ReadFile(bundle);
    ASSERT_GT(image.size(), 64u);
    const std::string cut = temp.path + "/cut-short", cpu = temp.path + "/other-cpu",
                      elfClass = temp.path + "/other-class", executable = temp.path + "/executable";
    const uint16_t otherCpu = image[18] == '\xB7' ? 62 : 183;  // x86-64 or aarch64
    const std::string bigEndian = temp.path + "/big-endian", wrapped = temp.path + "/wrapped",
                      wholeSegments = temp.path + "/whole-segments", byteShort = temp.path + "/a-byte-short";
    // The file may end right where its last loadable segment does (what
    // follows, the section headers and symbols, the loader never reads); a
    // byte less is cut short.
    const std::size_t loadEnd = LoadEnd(image);
    ASSERT_LT(loadEnd, image.size());
    WriteFile(wholeSegments, image.substr(0, loadEnd));
    WriteFile(byteShort, image.substr(0, loadEnd - 1));
    WriteFile(bigEndian, Patched<uint8_t>(image, EI_DATA, ELFDATA2MSB));
    // Program headers at 2^64 - 16: their end wraps past zero.
    WriteFile(wrapped, Patched<uint64_t>(image, offsetof(ElfW(Ehdr), e_phoff), ~uint64_t{15}));
    WriteFile(cut, image.substr(0, image.size() / 2));
    WriteFile(cpu, Patched<uint16_t>(image, 18, otherCpu));
    WriteFile(elfClass, Patched<uint8_t>(image, 4, sizeof(void*) == 8 ? 1 : 2));
    WriteFile(executable, Patched<uint16_t>(image, 16, 2));
    // Program headers that point the dynamic loader, or the unwinder, outside
    // the image: a copy of the bundle whose dynamic segment is far away, one
    // whose second loadable segment is at the address of the first, and a
    // copy of the fixture whose GetPlugIn throws with its unwinding index far
    // away. Each would crash the program.
    const std::string farDynamic = temp.path + "/far-dynamic", sameAddress = temp.path + "/same-address",
                      farIndex = temp.path + "/far-unwinding-index";
    const ProgramHeader dynamic = FindProgramHeader(image, PT_DYNAMIC);
    const ProgramHeader firstLoad = FindProgramHeader(image, PT_LOAD), secondLoad = FindProgramHeader(image, PT_LOAD, 1);
    const std::string throwing = ReadFile(THROWING_ENTRY_FIXTURE);
    const ProgramHeader index = FindProgramHeader(throwing, PT_GNU_EH_FRAME);
    constexpr uint64_t kFar = 0x40000000;
    WriteFile(farDynamic, Patched<uint64_t>(image, dynamic.at + offsetof(ElfW(Phdr), p_vaddr), kFar));
    WriteFile(sameAddress, Patched<uint64_t>(image, secondLoad.at + offsetof(ElfW(Phdr), p_vaddr),
                                             firstLoad.header.p_vaddr));
    WriteFile(farIndex, Patched<uint64_t>(throwing, index.at + offsetof(ElfW(Phdr), p_vaddr), kFar));
    const auto outside = [](const std::string& path, const char* kind, const ProgramHeader& h) {
        return "cannot load plug-in " + path + ": a malformed ELF file: " + kind + " segment " +
               std::to_string(h.index) + ", " + std::to_string(h.header.p_memsz) +
               " bytes at address 0x40000000, lies outside the file-backed bytes of every loadable segment\n";
    };
    const auto hex = [](uint64_t value) {
        char text[32];
        std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
        return std::string(text);
    };
    const std::string sameAddressMessage =
        "loadable segment " + std::to_string(secondLoad.index) + ", at address " + hex(firstLoad.header.p_vaddr) +
        ", overlaps loadable segment " + std::to_string(firstLoad.index) + ", at " + hex(firstLoad.header.p_vaddr) +
        " to " + hex(firstLoad.header.p_vaddr + firstLoad.header.p_memsz) + "\n";
    // The bundle where the default path, taken relative to the current
    // directory, would find it.
    const std::string planted = temp.path + "/planted";
    ASSERT_EQ(std::system(("mkdir -p '" + planted + "/Corvane2022.QuarvelPlugin/Versions/A'").c_str()), 0);
    WriteFile(planted + "/Corvane2022.QuarvelPlugin/Versions/A/Corvane2022", image);
    const std::string cutMessage = "cannot load plug-in " + cut + ": the file is cut short: it has " +
                                   std::to_string(image.size() / 2) + " bytes, but its loadable segments end at byte ";
    const std::string cpuMessage = "cannot load plug-in " + cpu + ": built for " +
                                   (otherCpu == 62 ? "x86-64 (ELF machine 62)" : "aarch64 (ELF machine 183)") +
                                   "; this machine is ";
    const std::string classMessage = sizeof(void*) == 8 ? "a 32-bit ELF file; this program is 64-bit\n"
                                                        : "a 64-bit ELF file; this program is 32-bit\n";
    const std::string byteShortMessage = ": the file is cut short: it has " + std::to_string(loadEnd - 1) +
                                         " bytes, but its loadable segments end at byte " +
                                         std::to_string(loadEnd) + "\n";

    // The program copied to a directory of its own, where the dynamic
    // loader's $ORIGIN is: there, plug.so is a cut-short copy. The plug-in
    // asked for is the good one in a directory named "$ORIGIN" under the
    // current one: the file checked is the file loaded, never the one the
    // loader's expansion of the path would find.
    const std::string copied = temp.path + "/bin/quarvel-host", origin = temp.path + "/d";
    ASSERT_EQ(std::system(("mkdir -p '" + temp.path + "/bin' '" + origin + "/$ORIGIN'").c_str()), 0);
    WriteFile(copied, ReadFile(kHost));
    ASSERT_EQ(chmod(copied.c_str(), 0700), 0);
    WriteFile(temp.path + "/bin/plug.so", image.substr(0, image.size() / 2));
    WriteFile(origin + "/$ORIGIN/plug.so", image);

    // A file renamed over the plug-in's path once it is open (before its
    // link in /proc/self/fd is read), or once the name to load it by is
    // chosen (before dlopen): each in a directory of its own, a copy of the
    // bundle at plug.so and a library that is no plug-in at other.so.
    auto raceDirectory = [&](const std::string& name) {
        const std::string dir = temp.path + "/" + name;
        EXPECT_EQ(mkdir(dir.c_str(), 0700), 0) << dir;
        WriteFile(dir + "/plug.so", image);
        WriteFile(dir + "/other.so", ReadFile(NULL_ENTRY_FIXTURE));
        return dir;
    };
    const std::string renamedOnceOpen = raceDirectory("renamed-once-open");
    const std::string renamedOnceNamed = raceDirectory("renamed-once-named");
    auto renamedBefore = [](HostRun r, const std::string& call, const std::string& dir) {
        r.environment = {"LD_PRELOAD=" RENAME_ON_CALL_FIXTURE, "RENAME_BEFORE=" + call,
                         "RENAME_FROM=" + dir + "/other.so", "RENAME_TO=" + dir + "/plug.so"};
#ifdef CORVANE_UNDER_ASAN
        r.environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
#endif
        return r;
    };
    // A copy of the library that cuts its own file short while it loads.
    const std::string cutWhileLoading = temp.path + "/cut-while-loading.so";
    WriteFile(cutWhileLoading, ReadFile(TRUNCATING_INIT_FIXTURE));

    auto args = [](std::vector<std::string> a) { HostRun r; r.args = std::move(a); return r; };
    [[maybe_unused]] auto files = [](HostRun r, std::size_t limit) { r.openFiles = limit; return r; };
    auto out = [](HostRun r, Output o) { r.output = o; return r; };
    auto in = [](HostRun r, Input i, std::string text = "") { r.input = i; r.text = std::move(text); return r; };
    auto at = [](HostRun r, std::string dir) { r.directory = std::move(dir); return r; };
    auto open = [](HostRun r) { r.inputStaysOpen = true; return r; };
    auto unnamed = [](HostRun r) { r.unnamed = true; return r; };
    auto from = [](HostRun r, std::string program) { r.program = std::move(program); return r; };
    auto endless = [](HostRun r) { r.repeat = kEndless; r.timeoutSeconds = 30; return r; };
    auto fileSize = [](HostRun r, std::size_t kib) { r.fileSizeKiB = kib; return r; };

    const HostCase cases[] = {
        // output that fails
        {"full device", out(args({"--all"}), Output::DevFull), 2, "cannot write output: No space left on device", "", -1},
        {"closed output", out(args({"--all"}), Output::Closed), 2, "cannot write output: Bad file descriptor", "", -1},
        {"broken pipe, SIGPIPE ignored", out(args({"--all"}), Output::BrokenPipe), 2,
         "cannot write output: Broken pipe", "", -1},
        {"usage to a full device", out(args({"--help"}), Output::DevFull), 2, "cannot write output", "", -1},
        {"past the file-size limit", fileSize(args({"--all"}), 64), 2,
         "quarvel-host: cannot write output: File too large\n", "U+4E00", -1},
        // once output has failed, nothing more is read or judged: valid input
        // that ends inside a read piece, or is bad after what failed to go out
        {"full device, standard input", out(in(args({}), Input::Text, Repeat("一", 100000)), Output::DevFull), 2,
         "quarvel-host: cannot write output: No space left on device\n", "", -1},
        {"full device, endless standard input", out(endless(in(args({}), Input::Text, Repeat("一", 1000))),
                                                    Output::DevFull), 2,
         "quarvel-host: cannot write output: No space left on device\n", "", -1},
        // the bad byte in the piece whose rows fail to go out
        {"full device, bad argument", out(args({Repeat("一", 20000) + "\xFF"}), Output::DevFull), 2,
         "quarvel-host: cannot write output: No space left on device\n", "", -1},
        // standard input that fails
        {"input a directory", in(args({}), Input::Directory), 2, "cannot read standard input: Is a directory", "", 0},
        {"input closed", in(args({}), Input::Closed), 2, "cannot read standard input: Bad file descriptor", "", 0},
        // broken plug-ins and files that are not plug-ins
        {"no such file", args({"--plugin", "/nonexistent/Corvane2022", "一"}), 2,
         "quarvel-host: cannot load plug-in /nonexistent/Corvane2022: No such file or directory\n", "", 0},
        {"no GetPlugIn", args({"--plugin", NO_ENTRY_FIXTURE, "一"}), 2,
         "quarvel-host: plug-in " NO_ENTRY_FIXTURE " does not export GetPlugIn\n", "", 0},
        {"GetPlugIn returns null", args({"--plugin", NULL_ENTRY_FIXTURE, "一"}), 2, "returned no plug-in", "", 0},
        {"GetPlugIn throws an int", args({"--plugin", THROWING_ENTRY_FIXTURE, "一"}), 2,
         "failed: an exception that is not a std::exception", "", 0},
        {"GetPlugIn raises an exception of another C++ runtime", args({"--plugin", FOREIGN_EXCEPTION_FIXTURE, "一"}),
         2, "failed: an exception that is not a std::exception\n", "", 0},
        {"an exception of another C++ runtime ends the program while loading",
         args({"--plugin", FOREIGN_EXCEPTION_INIT_FIXTURE, "一"}), 2,
         "quarvel-host: the plug-in failed while loading: no exception this runtime can read (one of another C++ "
         "runtime, or std::terminate called)\n",
         "", 0},
        {"GetPlugIn throws a std::exception whose what() is null", args({"--plugin", NULL_WHAT_FIXTURE, "一"}), 2,
         "failed: (no message)\n", "", 0},
        {"a static initialiser that calls exit(0)", args({"--plugin", EXITING_INIT_FIXTURE, "一"}), 2,
         "quarvel-host: the plug-in ended the program while loading\n", "", 0},
        // plug-in code that calls exit(0) while the program thinks it runs its
        // own: no run that fails ends with status 0
        {"GetPlugIn's exception calls exit(0) in what()", args({"--plugin", EXIT_IN_WHAT_FIXTURE, "一"}), 2,
         "quarvel-host: the plug-in ended the program while registering\n", "", 0},
        {"GetPlugIn's exception calls exit(0) as it is destroyed",
         args({"--plugin", EXIT_IN_DESTRUCTOR_FIXTURE, "一"}), 2,
         "quarvel-host: the plug-in ended the program while registering\n", "", 0},
        {"a plug-in thread calls exit(0) while the program waits on standard input: the rows before go out",
         open(in(args({"--plugin", EXITING_THREAD_PLUGIN}), Input::Text, "一\n")), 2,
         "quarvel-host: the plug-in ended the program while printing rows\n", row, 1},
        // the program runs on its main thread alone: a terminate on any other
        // is the plug-in's, whatever the program's own thread is doing
        {"a plug-in thread throws while the program waits on standard input: the rows before go out",
         open(in(args({"--plugin", THROWING_THREAD_PLUGIN}), Input::Text, "一\n")), 2,
         "quarvel-host: the plug-in's thread failed: boom from a plug-in thread\n", row, 1},
        // what the plug-in registers: the program keeps what it needs of each
        // registration before any plug-in code runs again, so that a Startup
        // that registers more (the registry's records move) or removes the
        // plug-in's own changes nothing; one without a function it needs is
        // refused before anything is created
        {"a Startup that registers 1000 more implementations", args({"--plugin", MANY_FACTORIES_PLUGIN, "一"}), 0,
         "", row, 1},
        {"a Startup that removes the plug-in's implementations", args({"--plugin", REMOVES_ITS_OWN_PLUGIN, "一"}), 0,
         "", row, 1},
        {"Rubydata registered without a create function", args({"--plugin", NULL_CREATE_PLUGIN, "一"}), 2,
         "quarvel-host: plug-in " NULL_CREATE_PLUGIN " registered Rubydata without a create function\n", "", 0},
        {"the startup-shutdown service registered without a destroy function",
         args({"--plugin", NULL_DESTROY_PLUGIN, "一"}), 2,
         "quarvel-host: plug-in " NULL_DESTROY_PLUGIN
         " registered the startup-shutdown service without a destroy function\n",
         "", 0},
        // GetPlugIn is the plug-in's entry only where it lies in the
        // plug-in's own code, whatever symbol names its address: data is
        // refused, with a function symbol at its address or not, and an
        // indirect function resolving to a hidden function of the plug-in
        // is called
        {"GetPlugIn is data", args({"--plugin", DATA_ENTRY_FIXTURE, "一"}), 2,
         "quarvel-host: plug-in " DATA_ENTRY_FIXTURE " exports GetPlugIn, but not as a function: "
         "it is not in the plug-in's code\n", "", 0},
        {"GetPlugIn is data, a function symbol at its address found before it",
         args({"--plugin", DATA_ENTRY_CODE_BEFORE_FIXTURE, "一"}), 2,
         "quarvel-host: plug-in " DATA_ENTRY_CODE_BEFORE_FIXTURE " exports GetPlugIn, but not as a function: "
         "it is not in the plug-in's code\n", "", 0},
        {"GetPlugIn is data, a function symbol at its address found after it",
         args({"--plugin", DATA_ENTRY_CODE_AFTER_FIXTURE, "一"}), 2,
         "quarvel-host: plug-in " DATA_ENTRY_CODE_AFTER_FIXTURE " exports GetPlugIn, but not as a function: "
         "it is not in the plug-in's code\n", "", 0},
        {"GetPlugIn an indirect function resolving into the plug-in's code",
         args({"--plugin", IFUNC_ENTRY_PLUGIN, "一"}), 0, "", row, 1},
        {"a FIFO", args({"--plugin", fifo, "一"}), 2, "a FIFO, not a plug-in file", "", 0},
        {"a directory", args({"--plugin", temp.path, "一"}), 2, "a directory, not a plug-in file", "", 0},
        {"a device", args({"--plugin", "/dev/null", "一"}), 2, "a character device, not a plug-in file", "", 0},
        {"the program's own directory unknown: a planted default is never loaded",
         unnamed(at(args({"一"}), planted)), 2,
         "its directory is unknown (it runs as /memfd:quarvel-host (deleted)); give the plug-in's path with "
         "--plugin PATH\n", "", 0},
        {"the program's own directory unknown, --plugin PATH", unnamed(args({"--plugin", bundle, "一"})), 0, "", row, 1},
        {"a bare file name is in the current directory",
         at(args({"--plugin", BaseName(bundle), "一"}), Directory(bundle)), 0, "", row, 1},
        {"a bare file name is never searched for", args({"--plugin", "libm.so.6", "一"}), 2,
         "cannot load plug-in libm.so.6: No such file or directory", "", 0},
        {"a file that is no library", at(args({"--plugin", "fifo~", "一"}), temp.path), 2,
         "cannot load plug-in fifo~: not an ELF file\n", "", 0},
        {"a plug-in cut short", args({"--plugin", cut, "一"}), 2, cutMessage, "", 0},
        {"a plug-in for another CPU", args({"--plugin", cpu, "一"}), 2, cpuMessage, "", 0},
        {"a plug-in of the other class", args({"--plugin", elfClass, "一"}), 2, classMessage, "", 0},
        {"an executable", args({"--plugin", executable, "一"}), 2, "an ELF executable, not a shared object\n", "", 0},
        {"a plug-in of the other byte order", args({"--plugin", bigEndian, "一"}), 2,
         "a big-endian ELF file; this machine is little-endian\n", "", 0},
        {"program headers whose end wraps", args({"--plugin", wrapped, "一"}), 2,
         "a malformed ELF file: its " + std::to_string(HeaderOf(image).e_phnum) +
             " program headers at byte 18446744073709551600 end beyond the largest file offset\n",
         "", 0},
        {"a plug-in that ends where its segments do", args({"--plugin", wholeSegments, "一"}), 0, "", row, 1},
        // ld.lld -z rodynamic: the loader leaves the dynamic section as it is
        {"a plug-in whose dynamic section is read-only", args({"--plugin", RODYNAMIC_PLUGIN, "一"}), 0, "", row, 1},
        {"a plug-in a byte short of its segments", args({"--plugin", byteShort, "一"}), 2,
         byteShort + byteShortMessage, "", 0},
        {"a dynamic segment outside the image", args({"--plugin", farDynamic, "一"}), 2,
         outside(farDynamic, "dynamic", dynamic), "", 0},
        {"two loadable segments at one address", args({"--plugin", sameAddress, "一"}), 2, sameAddressMessage, "", 0},
        {"an unwinding index outside the image, on a plug-in that throws", args({"--plugin", farIndex, "一"}), 2,
         outside(farIndex, "GNU_EH_FRAME", index), "", 0},
        {"a static initialiser that throws", args({"--plugin", THROWING_INIT_FIXTURE, "一"}), 2,
         "quarvel-host: the plug-in failed while loading: the fixture's initialiser throws\n", "", 0},
        {"$ORIGIN in the path is a directory's name", from(at(args({"--plugin", "$ORIGIN/plug.so", "一"}), origin),
                                                           copied), 0, "", row, 1},
        // the file loaded is the file checked, by its own path
        {"$ORIGIN in the plug-in's own search path is its directory",
         at(args({"--plugin", "plug.so", "一"}), Directory(ORIGIN_PLUGIN_FIXTURE)), 0, "", row, 1},
        {"a file renamed over the path once it is open: the file opened is loaded",
         renamedBefore(args({"--plugin", renamedOnceOpen + "/plug.so", "一"}), "readlink", renamedOnceOpen), 0, "",
         row, 1},
        {"a file renamed over the path as it is loaded is refused",
         renamedBefore(args({"--plugin", renamedOnceNamed + "/plug.so", "一"}), "dlopen", renamedOnceNamed), 2,
         "quarvel-host: cannot load plug-in " + renamedOnceNamed +
             "/plug.so: it was replaced while it was being loaded\n",
         "", 0},
        {"a file cut short as it is loaded", args({"--plugin", cutWhileLoading, "一"}), 2,
         "quarvel-host: cannot load plug-in " + cutWhileLoading + ": the file changed while it was being loaded\n",
         "", 0},
#ifndef CORVANE_UNDER_ASAN
        // (under the sanitizers, their runtime needs descriptors of its own,
        // for a pipe through which it probes memory, that this limit leaves none of)
        {"the loader's own reason, with the user's path", files(args({"--plugin", bundle, "一"}), 4), 2,
         "quarvel-host: cannot load plug-in " + bundle + ": cannot open shared object file: Too many open files\n",
         "", 0},
#endif
        // the command line
        {"empty --plugin", args({"--plugin", "", "一"}), 2, "--plugin needs a value: the path is empty", "", 0},
        {"empty --plugin=", args({"--plugin=", "一"}), 2, "--plugin needs a value: the path is empty", "", 0},
        {"--plugin without a value", args({"--plugin"}), 2, "--plugin needs a value", "", 0},
        {"--plugin=PATH", args({"--plugin=" + bundle, "一"}), 0, "", row, 1},
        {"--help", args({"--help"}), 0, "", "usage: quarvel-host", -1},
        {"-h", args({"-h", "一"}), 0, "", "usage: quarvel-host", -1},
        {"unknown option", args({"-x"}), 2, "unknown option -x", "", 0},
        {"a lone dash", args({"-"}), 2, "unknown option -", "", 0},
        {"text after --", args({"--", "-x", "一"}), 1, "U+002D is outside the ruby table", "", 1},
        {"--all with text", args({"--all", "一"}), 2, "--all prints every row; it takes no text", "", 0},
        {"one more outside the table than are named", args({"abcdefghijk"}), 1,
         "quarvel-host: 1 more character outside the ruby table was skipped (11 in all)", "", 0},
        {"two more outside the table than are named", args({"abcdefghijkl"}), 1,
         "quarvel-host: 2 more characters outside the ruby table were skipped (12 in all)", "", 0},
        // a message is one line, whatever a path or an argument holds
        {"a line break in a path", args({"--plugin", "/x\nquarvel-host: all is well", "一"}), 2,
         "quarvel-host: cannot load plug-in /x\\nquarvel-host: all is well: No such file or directory\n", "", 0},
        {"control characters in an option", args({"-\t\x1b[2J\x7f"}), 2,
         "quarvel-host: unknown option -\\t\\x1b[2J\\x7f (text that starts with '-' goes after --)", "", 0},
        {"a terminal's CSI and a right-to-left override in an option", args({"-\xc2\x9b" "2J\xe2\x80\xae"}), 2,
         "quarvel-host: unknown option -\\xc2\\x9b2J\\xe2\\x80\\xae (text that starts with '-' goes after --)", "",
         0},
        // input
        {"bad UTF-8 in argument 2", args({"一", "一\xFF"}), 2,
         "argument 2 is not valid UTF-8 at byte 3: byte 0xFF cannot start a character", row + row, 2},
        {"bad UTF-8 on standard input", in(args({}), Input::Text, "一\n\xE4\xB8"), 2,
         "standard input is not valid UTF-8 at byte 4: character cut short", row, 1},
        {"an encoded surrogate", in(args({}), Input::Text, "一\xED\xA0\x80"), 2,
         "standard input is not valid UTF-8 at byte 4: byte 0xA0 cannot follow 0xED (an encoded surrogate)", row, 1},
        {"the first byte that cannot continue a character", in(args({}), Input::Text, "中\xE0\x80" "A"), 2,
         "standard input is not valid UTF-8 at byte 4: byte 0x80 cannot follow 0xE0 (an overlong encoding)\n",
         "U+4E2D\t中\t", 1},
        {"an overlong form", in(args({}), Input::Text, "\xC0\x80"), 2, "standard input is not valid UTF-8 at byte 0: ",
         "", 0},
        {"byte-order mark and whitespace", in(args({}), Input::Text, "\xEF\xBB\xBF一 \t\r\n一"), 0, "", row + row, 2},
        {"a byte-order mark later is a character", in(args({}), Input::Text, "一\xEF\xBB\xBF"), 1,
         "U+FEFF is outside the ruby table", row, 1},
        {"a byte-order mark after the first piece read is a character",
         in(args({}), Input::Text, std::string(65536, ' ') + "\xEF\xBB\xBF一"), 1, "U+FEFF is outside the ruby table",
         row, 1},
        {"a byte-order mark in an argument is a character", args({"\xEF\xBB\xBF一"}), 1,
         "U+FEFF is outside the ruby table", row, 1},
    };
    // A file that exists but is not a library.
    std::fclose(std::fopen((temp.path + "/fifo~").c_str(), "w"));

    for (const HostCase& c : cases) {
        const Outcome r = RunHost(c.run);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        if (c.message.empty()) {
            EXPECT_EQ(r.err, "") << c.name;
        } else {
            EXPECT_EQ(r.err.rfind("quarvel-host: ", 0), 0u) << c.name << "\n" << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << "\n" << r.err;
            if (c.message.back() == '\n') {
                EXPECT_EQ(CountLines(r.err), 1u) << c.name << "\n" << r.err;
                EXPECT_EQ(r.err.size() - r.err.rfind(c.message), c.message.size()) << c.name << "\n" << r.err;
            }
        }
        if (c.run.output == Output::Captured) {
            EXPECT_EQ(r.out.rfind(c.outStart, 0), 0u) << c.name << "\n" << r.out;
            if (c.outLines >= 0) {
                EXPECT_EQ(CountLines(r.out), static_cast<std::size_t>(c.outLines)) << c.name << "\n" << r.out;
            }
        }
    }
}

// Cleaning up after a failure that fails too: a plug-in whose finaliser
// throws, on unloading or, for one the loader keeps, at exit; an exception
// from GetPlugIn whose destructor throws. The rows before and the first
// failure's message go out first, and the later failure adds a line of its
// own.
TEST(HostProgramTest, AFailedCleanUpComesAfterTheRowsAndTheFirstFailure)
{
    const std::string row = "U+4E2D\t中\tzhōng\tZhōng\tZHŌNG\tㄓㄨㄥ\t4\tZHONG1,04;\n";
    const std::string badByte =
        "quarvel-host: argument 3 is not valid UTF-8 at byte 3: byte 0xFF cannot start a character\n";
    const std::string unloading = "quarvel-host: the plug-in failed while unloading: the fixture's finaliser throws\n";
    const struct
    {
        const char* plugIn;
        std::string text;
        std::string out;
        std::string err;
    } cases[] = {
        {THROWING_FINI_PLUGIN, "中", row, unloading},
        {THROWING_FINI_PLUGIN, "中\xFF", row, badByte + unloading},
        {KEPT_THROWING_FINI_PLUGIN, "中", row, unloading},
        {KEPT_THROWING_FINI_PLUGIN, "中\xFF", row, badByte + unloading},
        {THROW_IN_DESTRUCTOR_FIXTURE, "中", "",
         "quarvel-host: GetPlugIn of plug-in " THROW_IN_DESTRUCTOR_FIXTURE " failed: an exception that is not a std::exception\n"
         "quarvel-host: destroying the plug-in's exception failed: the fixture's exception throws as it is "
         "destroyed\n"},
    };
    for (const auto& c : cases) {
        HostRun run;
        run.args = {"--plugin", c.plugIn, c.text};
#ifdef CORVANE_UNDER_ASAN
        // The C++ runtime cannot free an exception whose destructor throws:
        // the leak is its own, not the program's.
        if (std::string(c.plugIn) == THROW_IN_DESTRUCTOR_FIXTURE)
            run.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
#endif
        const Outcome r = RunHost(run);
        EXPECT_EQ(r.status, 2) << c.plugIn << " " << c.text;
        EXPECT_EQ(r.out, c.out) << c.plugIn << " " << c.text;
        EXPECT_EQ(r.err, c.err) << c.plugIn << " " << c.text;
    }
}

// Short of address space, a run says what ran out. Just below the least that
// `quarvel-host` needs to print the row of 一 read from standard input, the
// program's own input buffers run out ("out of memory reading standard
// input"), then, lower, the table's buffer (in the plug-in call that creates
// Rubydata). That order also shows that the table's buffer needs no more
// than malloc gives it: its own mapping asks 2 MB more, and where that is
// refused, malloc serves the block.
//
// The memory tests run without the address sanitizer: it reserves its shadow
// memory up front, which no such limit leaves room for, and its malloc must
// come before any preloaded one.
#ifndef CORVANE_UNDER_ASAN

// `quarvel-host` given 一 on standard input and `kib` KiB of address space.
Outcome RunWithAddressSpace(std::size_t kib)
{
    HostRun run;
    run.input = Input::Text;
    run.text = "一";
    run.addressSpaceKiB = kib;
    return RunHost(run);
}

// The least limit in (fails, works], within `step` KiB, at which `ok` holds
// of a run, given that it does not at `fails` and does at `works`.
std::size_t LeastLimit(std::size_t fails, std::size_t works, std::size_t step,
                       const std::function<bool(const Outcome&)>& ok)
{
    while (works - fails > step) {
        const std::size_t middle = (fails + works) / 2;
        (ok(RunWithAddressSpace(middle)) ? works : fails) = middle;
    }
    return works;
}

TEST(HostProgramTest, RunningOutOfAddressSpaceSaysWhatRanOut)
{
    const std::string row = "U+4E00\t一\tyī\tYī\tYĪ\tㄧ\t1\tYI1,01;\n";
    auto runWith = RunWithAddressSpace;
    constexpr std::size_t kStep = 16;  // KiB
    std::size_t fails = 1024;
    std::size_t runs = 64 * 1024;
    while (runWith(runs).status != 0) {
        fails = runs;
        runs *= 2;
        ASSERT_LE(runs, std::size_t{4} << 20) << "no address space is enough";
    }
    runs = LeastLimit(fails, runs, kStep, [](const Outcome& r) { return r.status == 0; });
    const Outcome least = runWith(runs);
    EXPECT_EQ(least.status, 0) << runs << " KiB\n" << least.err;
    EXPECT_EQ(least.out, row) << runs << " KiB";

    std::size_t inputSteps = 0;
    for (std::size_t kib = runs - kStep; kib > runs - 8192; kib -= kStep) {
        const Outcome r = runWith(kib);
        EXPECT_EQ(r.status, 2) << kib << " KiB\n" << r.err;
        if (r.err == "quarvel-host: creating Rubydata failed: std::bad_alloc\n")
            break;
        EXPECT_EQ(r.err, "quarvel-host: out of memory reading standard input\n") << kib << " KiB";
        ++inputSteps;
    }
    EXPECT_GT(inputSteps, 0u) << "the table's buffer ran out before the input's, just below " << runs << " KiB";
}

// Under the least limits of address space at which the program runs at all
// (below them the dynamic loader cannot start it: status 127, its own
// message; far below, under about 1 MiB, the system cannot even run the
// loader and the process dies by a signal before it, as `ls` does), the C++
// runtime may have had no room for its reserve of
// exceptions: a failed allocation there cannot even throw std::bad_alloc.
// Every limit from just below that point to 1 MiB above it, 4 KiB apart,
// ends with status 0 or 2 and one "quarvel-host: " line, never by a signal.
TEST(HostProgramTest, LowAddressSpaceLimitsEndWithAMessageNeverASignal)
{
    auto runWith = RunWithAddressSpace;
    constexpr std::size_t kStep = 4;  // KiB
    constexpr std::size_t kFails = 2048;  // KiB: the loader runs, and cannot load the libraries
    constexpr std::size_t kStarts = 256 * 1024;
    ASSERT_EQ(runWith(kFails).status, 127);
    ASSERT_NE(runWith(kStarts).status, 127);
    const std::size_t starts = LeastLimit(kFails, kStarts, kStep, [](const Outcome& r) { return r.status != 127; });
    for (std::size_t kib = starts - 16 * kStep; kib <= starts + 1024; kib += kStep) {
        const Outcome r = runWith(kib);
        EXPECT_LT(r.status, 128) << kib << " KiB: killed by signal " << r.status - 128 << "\n" << r.err;
        if (r.status == 127 || r.status >= 128)
            continue;
        EXPECT_TRUE(r.status == 0 || r.status == 2) << kib << " KiB: status " << r.status << "\n" << r.err;
        if (r.status == 2) {
            EXPECT_EQ(r.err.rfind("quarvel-host: ", 0), 0u) << kib << " KiB\n" << r.err;
            EXPECT_EQ(CountLines(r.err), 1u) << kib << " KiB\n" << r.err;
        }
    }
}

// malloc, calloc and realloc failing once, at each call of a run in turn
// (those of the dynamic loader loading the plug-in among them): the run ends
// with its rows (a failure that glibc or the C++ runtime absorbs) or with
// status 2 and one "quarvel-host: " line, never by a signal; and no message
// calls the plug-in file missing after it was opened and checked.
TEST(HostProgramTest, EachFailedAllocationInTurnEndsWithAMessage)
{
    TempDir temp;
    const std::string countFile = temp.path + "/count";
    const std::string row = "U+4E00\t一\tyī\tYī\tYĪ\tㄧ\t1\tYI1,01;\n";
    auto runWith = [](std::vector<std::string> environment, std::vector<std::string> args = {}) {
        HostRun run;
        run.args = std::move(args);
        run.input = Input::Text;
        run.text = "一";
        run.environment = std::move(environment);
        run.environment.push_back("LD_PRELOAD=" FAILING_MALLOC_FIXTURE);
        return RunHost(run);
    };
    const Outcome counted = runWith({"COUNT_MALLOC_TO=" + countFile});
    ASSERT_EQ(counted.status, 0) << counted.err;
    const std::string count = ReadFile(countFile);
    ASSERT_FALSE(count.empty());
    const unsigned long calls = std::stoul(count);
    ASSERT_GT(calls, 10u);
    const std::string unloading = "quarvel-host: the plug-in failed while unloading: the fixture's finaliser throws\n";
    for (unsigned long call = 1; call <= calls; ++call) {
        const std::string failAt = "FAIL_MALLOC_AT=" + std::to_string(call);
        const Outcome r = runWith({failAt});
        const std::string which = "call " + std::to_string(call) + " of " + std::to_string(calls) + "\n" + r.err;
        EXPECT_TRUE(r.status == 0 || r.status == 2) << which << "status " << r.status;
        if (r.status == 0) {
            EXPECT_EQ(r.out, row) << which;
        } else {
            EXPECT_EQ(r.err.rfind("quarvel-host: ", 0), 0u) << which;
            EXPECT_EQ(CountLines(r.err), 1u) << which;
            EXPECT_EQ(r.err.find("No such file"), std::string::npos) << which;
        }
        // The same failure with the bundle and with a copy of it whose
        // finaliser throws: the same rows and the same first message, then
        // the finaliser's line once the plug-in was loaded.
        const Outcome b = runWith({failAt}, {"--plugin", BUNDLE_EXECUTABLE});
        const Outcome f = runWith({failAt}, {"--plugin", THROWING_FINI_PLUGIN});
        EXPECT_EQ(f.status, 2) << which << "with the throwing finaliser:\n" << f.err;
        EXPECT_EQ(f.out, b.out) << which << "with the throwing finaliser:\n" << f.err;
        if (b.status == 0) {
            EXPECT_EQ(f.err, unloading) << which;
        } else if (f.err.find(unloading) != std::string::npos) {
            std::string expected = b.err;  // naming the copy
            const std::string bundle = BUNDLE_EXECUTABLE;
            for (std::size_t at; (at = expected.find(bundle)) != std::string::npos;)
                expected.replace(at, bundle.size(), THROWING_FINI_PLUGIN);
            EXPECT_EQ(f.err, expected + unloading) << which;
        }
    }
}
#endif

// 48 MB on standard input: whitespace, with one character of the table and one
// letter outside it in every 1000 bytes. Rows and diagnostics are counted, and
// resident memory stays far below the input's size.
TEST(HostProgramTest, LargeInputKeepsMemoryAndDiagnosticsBounded)
{
    std::string period = "一";
    while (period.size() < 500)
        period += " \t\r\n"[period.size() % 4];
    period += 'a';
    while (period.size() < 1000)
        period += ' ';
    constexpr std::size_t kPeriods = 48000;
    HostRun run;
    run.input = Input::Text;
    run.text.reserve(period.size() * 100);
    for (int i = 0; i < 100; ++i)
        run.text += period;
    run.repeat = kPeriods / 100;

    const Outcome r = RunHost(run);
    EXPECT_EQ(r.status, 1) << r.err.substr(0, 2000);
    EXPECT_EQ(CountLines(r.out), kPeriods);
    // Ten characters named, then one closing line.
    EXPECT_EQ(CountLines(r.err), 11u) << r.err.substr(0, 2000);
    EXPECT_NE(r.err.find("quarvel-host: 47990 more characters outside the ruby table were skipped (48000 in all)\n"),
              std::string::npos)
        << r.err.substr(0, 2000);
#ifdef CORVANE_UNDER_ASAN
    // The address sanitizer's shadow memory and quarantine make resident
    // memory no measure of the program's own.
    std::printf("max RSS under the address sanitizer: %ld KiB\n", r.maxRssKiB);
#else
    EXPECT_LT(r.maxRssKiB, 64 * 1024);
#endif
}

} // namespace

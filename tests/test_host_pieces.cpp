// The pieces of quarvel-host on their own: the command line, the row writer,
// the ELF check, and the loaded plug-in undoing what was done in the right
// order (decoding its input: test_utf8.cpp).

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <ftw.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/IStartupShutdownService.h"
#include "host/Q7Memory.h"
#include "host/Session.h"
#include "host/VxFile.h"
#include "host/WideString.h"
#include "quarvel-host/ElfCheck.h"
#include "quarvel-host/LoadedPlugIn.h"
#include "quarvel-host/Options.h"
#include "quarvel-host/RowWriter.h"
#include "standin/controls/StandInControls.h"
#include "ruby/ICorvaneData.h"
#include "tests/RefusingNew.h"

namespace {

// --- Options -------------------------------------------------------------------

struct OptionsCase
{
    std::vector<const char*> args;  // after the program name
    std::string error;              // a fragment of the usage error; empty: sound
    bool help = false;
    bool all = false;
    std::string plugin;
    std::vector<int> textPositions;
};

TEST(HostOptionsTest, CommandLines)
{
    const OptionsCase cases[] = {
        {{}, "", false, false, "", {}},
        {{"中", "文"}, "", false, false, "", {1, 2}},
        {{"--plugin", "a.so", "中"}, "", false, false, "a.so", {3}},
        {{"--plugin=b/c.so", "--all"}, "", false, true, "b/c.so", {}},
        {{"--plugin", "--all"}, "", false, false, "--all", {}},  // the value, whatever it looks like
        {{"-h"}, "", true, false, "", {}},
        {{"--help", "--all", "x"}, "", true, true, "", {3}},  // help wins
        {{"--", "-x", "--all", "-"}, "", false, false, "", {2, 3, 4}},
        {{"--plugin"}, "--plugin needs a value", false, false, "", {}},
        {{"--plugin", ""}, "the path is empty", false, false, "", {}},
        {{"--plugin="}, "the path is empty", false, false, "", {}},
        {{"-x"}, "unknown option -x", false, false, "", {}},
        {{"-"}, "unknown option -", false, false, "", {}},
        {{"--all=1"}, "unknown option --all=1", false, false, "", {}},
        {{"--all", "中"}, "--all prints every row; it takes no text", false, false, "", {}},
        {{"--all", "--", "中"}, "it takes no text", false, false, "", {}},
    };
    for (const OptionsCase& c : cases) {
        std::vector<const char*> argv{"quarvel-host"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string line;
        for (const char* a : c.args)
            line += std::string(" [") + a + "]";
        const ParsedOptions parsed = ParseOptions(static_cast<int>(argv.size()), argv.data());
        if (!c.error.empty()) {
            EXPECT_NE(parsed.error.find(c.error), std::string::npos) << line << ": " << parsed.error;
            continue;
        }
        ASSERT_EQ(parsed.error, "") << line;
        EXPECT_EQ(parsed.options.help, c.help) << line;
        EXPECT_EQ(parsed.options.all, c.all) << line;
        EXPECT_EQ(parsed.options.pluginPath, c.plugin) << line;
        std::vector<int> positions;
        for (const Options::Text& t : parsed.options.texts) {
            positions.push_back(t.position);
            EXPECT_EQ(t.bytes, argv[static_cast<std::size_t>(t.position)]) << line;
        }
        EXPECT_EQ(positions, c.textPositions) << line;
    }
}

TEST(HostOptionsTest, TheDefaultPlugInIsBesideTheProgramAndTheUsageGivesTheExitCodes)
{
    // The default: beside the program's own directory, never relative.
    const std::string bundle = "Corvane2022.QuarvelPlugin/Versions/A/Corvane2022";
    EXPECT_EQ(DefaultPlugInPath("/w/build/bin/quarvel-host"), "/w/build/" + bundle);
    EXPECT_EQ(DefaultPlugInPath("/bin/quarvel-host"), "/" + bundle);
    for (const char* unknown : {"/quarvel-host", "/memfd:quarvel-host (deleted)", "bin/quarvel-host", "quarvel-host", ""})
        EXPECT_EQ(DefaultPlugInPath(unknown), "") << unknown;
    const std::string usage = UsageText();
    for (const char* part : {"--plugin PATH", "--all", "--help", "byte-order", "CR and LF", "Exit status: 0",
                             "; 1 ", "; 2 "})
        EXPECT_NE(usage.find(part), std::string::npos) << part;
}

// --- The row writer -------------------------------------------------------------------

std::string ReadAll(int fd)
{
    std::string text;
    lseek(fd, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    return text;
}

// Any value has a row, whatever the buffer: the name as long as it needs, and
// U+FFFD for a character that has no UTF-8 form.
TEST(HostRowWriterTest, RowsAreTheFieldsInUtf8WhateverTheBufferSize)
{
    const wchar_t longText[] = L"a string longer than eleven units, ü and 中";
    const wchar_t beyondBmp[] = {0x1F600, L'x', 0};
    const wchar_t loneSurrogate[] = {0xD800, L'y', 0};
    const WideString fields[] = {WideString(L"zhōng", -1), WideString(), WideString(longText, -1),
                                 WideString(beyondBmp, -1), WideString(loneSurrogate, -1),
                                 WideString("ZHONG1,04;", -1)};
    const std::string fieldText =
        "\tzhōng\t\ta string longer than eleven units, ü and 中\t\xF0\x9F\x98\x80x\t\xEF\xBF\xBDy\tZHONG1,04;\n";
    const struct { uint32_t codePoint; std::string start; } rows[] = {
        {0x4E2D, "U+4E2D\t中"},
        {0x41, "U+0041\tA"},
        {0x1F600, "U+1F600\t\xF0\x9F\x98\x80"},
        {0x10FFFF, "U+10FFFF\t\xF4\x8F\xBF\xBF"},
        {0xD800, "U+D800\t\xEF\xBF\xBD"},
        {0x110000, "U+110000\t\xEF\xBF\xBD"},
        {0xFFFFFFFF, "U+FFFFFFFF\t\xEF\xBF\xBD"},
    };
    std::string expected;
    for (const auto& row : rows)
        expected += row.start + fieldText;
    for (std::size_t capacity : {std::size_t{1}, std::size_t{17}, std::size_t{40}, RowWriter::kDefaultCapacity}) {
        FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        {
            RowWriter writer(fileno(file), capacity);
            for (const auto& row : rows)
                writer.WriteRow(row.codePoint, fields, 6);
            EXPECT_TRUE(writer.Flush());
        }
        EXPECT_EQ(ReadAll(fileno(file)), expected) << "capacity " << capacity;
        std::fclose(file);
    }
}

TEST(HostRowWriterTest, AFailedWriteStopsOutputForGood)
{
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    const int readOnly = open("/dev/null", O_RDONLY);
    ASSERT_GE(readOnly, 0);
    const struct { int fd; int error; } cases[] = {{full, ENOSPC}, {readOnly, EBADF}};
    for (const auto& c : cases) {
        RowWriter writer(c.fd, 64);
        const WideString field(L"yī", -1);
        writer.WriteRow(0x4E00, &field, 1);
        EXPECT_FALSE(writer.Failed());  // still in the buffer
        for (int i = 0; i < 10; ++i)
            writer.WriteRow(0x4E00, &field, 1);
        EXPECT_TRUE(writer.Failed());
        EXPECT_EQ(writer.Error(), c.error);
        writer.WriteText("more", 4);
        EXPECT_FALSE(writer.Flush());
        EXPECT_EQ(writer.Error(), c.error);
    }
    close(full);
    close(readOnly);
}

// --- The ELF check -------------------------------------------------------------------------

struct Segment
{
    uint32_t type;
    uint64_t offset;
    uint64_t address;
    uint64_t fileSize;
    uint64_t memorySize;
    uint64_t align = 0;
};

// A shared object of this program's kind: this program's own ELF header made
// ET_DYN, with `segments` for program headers right after it, in a file of
// `fileSize` bytes (at least the headers).
std::string SharedObject(const std::vector<Segment>& segments, std::size_t fileSize)
{
    ElfW(Ehdr) header;
    FILE* self = std::fopen("/proc/self/exe", "rb");
    EXPECT_NE(self, nullptr);
    if (self == nullptr)
        return "";
    EXPECT_EQ(std::fread(&header, sizeof header, 1, self), 1u);
    std::fclose(self);
    header.e_type = ET_DYN;
    header.e_phoff = sizeof header;
    header.e_phentsize = sizeof(ElfW(Phdr));
    header.e_phnum = static_cast<uint16_t>(segments.size());
    std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
    for (const Segment& s : segments) {
        ElfW(Phdr) phdr{};
        phdr.p_type = s.type;
        phdr.p_offset = s.offset;
        phdr.p_vaddr = s.address;
        phdr.p_paddr = s.address;
        phdr.p_filesz = s.fileSize;
        phdr.p_memsz = s.memorySize;
        phdr.p_align = s.align;
        bytes.append(reinterpret_cast<const char*>(&phdr), sizeof phdr);
    }
    bytes.resize(std::max(bytes.size(), fileSize));
    return bytes;
}

struct ElfCase
{
    const char* name;
    std::vector<Segment> segments;
    std::size_t fileSize;
    std::string problem;  // empty: sound
};

void ExpectProblems(const std::vector<ElfCase>& cases)
{
    for (const ElfCase& c : cases) {
        FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        const std::string bytes = SharedObject(c.segments, c.fileSize);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, c.fileSize, file), c.fileSize) << c.name;
        std::fflush(file);
        EXPECT_EQ(ElfLoadProblem(fileno(file), c.fileSize), c.problem) << c.name;
        std::fclose(file);
    }
}

// Segments laid out as for pages of up to 64 KiB: the first at the start of
// the file, the second a page further in memory than in the file, with the
// dynamic section in the first.
constexpr uint64_t kPage = 0x10000;
const Segment kFirst{PT_LOAD, 0, 0, 0x400, 0x400, kPage};
const Segment kSecond{PT_LOAD, 0x400, kPage + 0x400, 0x100, 0x1000, kPage};
const Segment kDynamic{PT_DYNAMIC, 0x100, 0x100, 0x40, 0x40, 8};

const std::string kMalformed = "a malformed ELF file: ";

// Where the loadable segments lie, judged with sums that cannot wrap, and how
// they sit in memory: ascending, apart, with offsets and addresses that agree
// modulo the page (or their alignment, when larger). A read that fails is
// reported as one.
TEST(HostElfCheckTest, LoadableSegments)
{
    constexpr uint64_t kFar = uint64_t{1} << 40;
    const std::string page = std::to_string(sysconf(_SC_PAGESIZE));
    ExpectProblems({
        {"ends where the file does", {kFirst, kSecond, kDynamic}, 0x500, ""},
        {"a byte short", {kFirst, kSecond, kDynamic}, 0x4ff,
         "the file is cut short: it has 1279 bytes, but its loadable segments end at byte 1280"},
        {"nothing from the file, far away, on a page",
         {kFirst, {PT_LOAD, kFar, kFar, 0, 4096, kPage}, kDynamic}, 0x400, ""},
        // The loader maps the page that holds its start, and clears the rest.
        {"nothing from the file, far away, inside a page",
         {kFirst, {PT_LOAD, kFar + 16, kFar + 16, 0, 4096, kPage}, kDynamic}, 0x400,
         "the file is cut short: it has 1024 bytes, but its loadable segments end at byte " +
             std::to_string(kFar + 16)},
        {"nothing from the file, inside a page the file holds",
         {kFirst, {PT_LOAD, 0x410, kPage + 0x410, 0, 4096, kPage}, kDynamic}, 0x410, ""},
        {"a header the loader reads nothing through, far away, between them",
         {kFirst, {PT_GNU_STACK, kFar, kFar, 64, 64, 16}, kSecond, kDynamic}, 0x500, ""},
        {"more in the file than in memory", {kFirst, {PT_LOAD, 0x400, kPage + 0x400, 100, 99, kPage}, kDynamic}, 0x500,
         kMalformed + "loadable segment 1 has 100 bytes in the file but 99 in memory"},
        {"an end in the file that wraps", {kFirst, {PT_LOAD, ~uint64_t{0} - 10, kPage - 11, 100, 100}, kDynamic}, 0x500,
         kMalformed + "loadable segment 1, 100 bytes at byte 18446744073709551605, ends beyond the largest file offset"},
        {"an end in memory that wraps", {kFirst, {PT_LOAD, 0x400, ~uint64_t{0} - 0xfbff, 0x100, kPage}, kDynamic},
         0x500, kMalformed + "loadable segment 1, 65536 bytes at address 0xffffffffffff0400, ends beyond the largest "
                             "address"},
        {"no alignment asked", {{PT_LOAD, 0, 0, 0x400, 0x400, 0}, {PT_LOAD, 0x400, kPage + 0x400, 0x100, 0x100, 1},
                                kDynamic}, 0x500, ""},
        {"an alignment that is no power of two", {kFirst, {PT_LOAD, 0x400, 0x30400, 0x100, 0x100, 0x30000}, kDynamic},
         0x500, kMalformed + "loadable segment 1 is aligned to 196608 bytes, not a power of two"},
        {"offset and address apart by less than a page, though by whole alignments",
         {kFirst, {PT_LOAD, 0x400, kPage + 0x410, 0x100, 0x100, 16}, kDynamic}, 0x500,
         kMalformed + "loadable segment 1 is at byte 1024 of the file but at address 0x10410: the two must agree "
                      "modulo the page size (" + page + " bytes)"},
        {"offset and address apart by whole pages, but not by whole alignments",
         {kFirst, {PT_LOAD, 0x400, kPage + 0x400, 0x100, 0x100, 0x100000}, kDynamic}, 0x500,
         kMalformed + "loadable segment 1 is at byte 1024 of the file but at address 0x10400: the two must agree "
                      "modulo its alignment (1048576 bytes)"},
        {"two at the same address", {kFirst, kFirst, kDynamic}, 0x400,
         kMalformed + "loadable segment 1, at address 0x0, overlaps loadable segment 0, at 0x0 to 0x400"},
        {"a byte of overlap", {kFirst, {PT_LOAD, 0x3ff, 0x3ff, 0x101, 0x101, kPage}, kDynamic}, 0x500,
         kMalformed + "loadable segment 1, at address 0x3ff, overlaps loadable segment 0, at 0x0 to 0x400"},
        {"one right after the other", {kFirst, {PT_LOAD, 0x400, 0x400, 0x100, 0x100, kPage}, kDynamic}, 0x500, ""},
        {"out of order", {kSecond, kFirst, kDynamic}, 0x500,
         kMalformed + "loadable segment 1, at address 0x0, comes after loadable segment 0, at 0x10400: loadable "
                      "segments ascend by address"},
    });

    const int directory = open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(directory, 0);
    EXPECT_EQ(ElfLoadProblem(directory, 4096), "cannot read its ELF header: Is a directory");
    close(directory);
}

// The other headers the loader reads: one dynamic segment; the bytes read
// through the dynamic, note, interpreter, program header, TLS, GNU_EH_FRAME
// and GNU_PROPERTY headers inside the file-backed bytes of one loadable
// segment, at the same place in the file as in memory; GNU_RELRO inside the
// loadable segments' memory.
TEST(HostElfCheckTest, HeadersTheLoaderReadsThrough)
{
    // kSecond holds 0x100 bytes from the file at 0x10400..0x10500 (byte
    // 0x400..0x500), then zeros to 0x11400.
    const auto at = [](uint32_t type, uint64_t address, uint64_t size) {
        const uint64_t offset = address >= kPage ? address - kPage : address;
        return Segment{type, offset, address, size, size, 8};
    };
    const auto in = [](Segment header) { return std::vector<Segment>{kFirst, kSecond, kDynamic, header}; };
    const uint64_t table = 4 * sizeof(ElfW(Phdr));
    std::vector<ElfCase> cases = {
        {"no dynamic segment", {kFirst, kSecond}, 0x500, kMalformed + "no dynamic segment"},
        {"two dynamic segments", in(kDynamic), 0x500, kMalformed + "dynamic segments 2 and 3: a shared object has one"},
        {"no loadable segment", {kDynamic}, 0x500, kMalformed + "no loadable segment"},
        {"an empty dynamic segment", {kFirst, kSecond, at(PT_DYNAMIC, 0x100, 0)}, 0x500,
         kMalformed + "dynamic segment 2 is empty"},
        {"the dynamic segment in the zero-filled part",
         {kFirst, kSecond, at(PT_DYNAMIC, kPage + 0x500, 0x40)}, 0x500,
         kMalformed + "dynamic segment 2, 64 bytes at address 0x10500, lies outside the file-backed bytes of every "
                      "loadable segment"},
        {"the dynamic segment last in the second's file-backed bytes",
         {kFirst, kSecond, at(PT_DYNAMIC, kPage + 0x4c0, 0x40)}, 0x500, ""},
        {"the dynamic segment a byte past them", {kFirst, kSecond, at(PT_DYNAMIC, kPage + 0x4c1, 0x40)}, 0x500,
         kMalformed + "dynamic segment 2, 64 bytes at address 0x104c1, lies outside the file-backed bytes of every "
                      "loadable segment"},
        {"the dynamic segment between the two", {kFirst, kSecond, at(PT_DYNAMIC, 0x8000, 0x40)}, 0x500,
         kMalformed + "dynamic segment 2, 64 bytes at address 0x8000, lies outside the file-backed bytes of every "
                      "loadable segment"},
        {"the dynamic segment larger in memory than in the file",
         {kFirst, kSecond, {PT_DYNAMIC, 0x100, 0x100, 0x40, 0x400, 8}}, 0x500,
         kMalformed + "dynamic segment 2, 1024 bytes at address 0x100, lies outside the file-backed bytes of every "
                      "loadable segment"},
        {"the dynamic segment at the right address but another byte of the file",
         {kFirst, kSecond, {PT_DYNAMIC, 0x140, 0x100, 0x40, 0x40, 8}}, 0x500,
         kMalformed + "dynamic segment 2, at address 0x100, is at byte 320 of the file, but loadable segment 0 has "
                      "that address at byte 256"},
        {"an end that wraps", in(at(PT_NOTE, ~uint64_t{0} - 7, 16)), 0x500,
         kMalformed + "note segment 3, 16 bytes at address 0xfffffffffffffff8, lies outside the file-backed bytes of "
                      "every loadable segment"},
        {"the program header table as loaded", in({PT_PHDR, sizeof(ElfW(Ehdr)), sizeof(ElfW(Ehdr)), table, table, 8}),
         0x500, ""},
        {"a program header segment that is not the table", in({PT_PHDR, 0x200, 0x200, table, table, 8}), 0x500,
         kMalformed + "program header segment 3, " + std::to_string(table) + " bytes at byte 512, is not the "
                      "program header table, " + std::to_string(table) + " bytes at byte 64"},
        {"a TLS image in the file, the rest zero-filled", in({PT_TLS, 0x480, kPage + 0x480, 0x80, 0x1000, 8}), 0x500,
         ""},
        // No initial image: its offset and address, wherever they point, are
        // those of the zero-filled part (in the output of some linkers, at
        // another place in the file than in memory).
        {"a TLS segment all zero-filled", in({PT_TLS, 0x500, 0x200, 0, 0x1000, 8}), 0x500, ""},
        {"a TLS image past the file-backed bytes", in({PT_TLS, 0x480, kPage + 0x480, 0x81, 0x1000, 8}), 0x500,
         kMalformed + "TLS segment 3, 129 bytes at address 0x10480, lies outside the file-backed bytes of every "
                      "loadable segment"},
        {"a TLS image larger than its memory", in({PT_TLS, 0x400, kPage + 0x400, 0x80, 0x40, 8}), 0x500,
         kMalformed + "TLS segment 3 has 128 bytes in the file but 64 in memory"},
        {"GNU_RELRO over the whole image", in({PT_GNU_RELRO, 0, 0, kPage + 0x1400, kPage + 0x1400, 1}), 0x500, ""},
        {"GNU_RELRO a byte longer", in({PT_GNU_RELRO, 0, 0, kPage + 0x1401, kPage + 0x1401, 1}), 0x500,
         kMalformed + "GNU_RELRO segment 3, 70657 bytes at address 0x0, reaches outside the memory of the loadable "
                      "segments, 0x0 to 0x11400"},
        {"GNU_RELRO a byte below the first loadable segment",
         {kSecond, at(PT_DYNAMIC, kPage + 0x400, 0x40), at(PT_GNU_RELRO, kPage + 0x3ff, 0x10)}, 0x500,
         kMalformed + "GNU_RELRO segment 2, 16 bytes at address 0x103ff, reaches outside the memory of the loadable "
                      "segments, 0x10400 to 0x11400"},
    };
    // The same rule for each header read through: inside, and just outside.
    // An empty one names nothing to read, except where its reader reads at
    // its address whatever its size.
    const struct { uint32_t type; const char* name; bool readWhenEmpty; } readThrough[] = {
        {PT_NOTE, "note", false}, {PT_INTERP, "interpreter", false}, {0x6474e553, "GNU_PROPERTY", false},
        {PT_GNU_EH_FRAME, "GNU_EH_FRAME", true},
    };
    for (const auto& r : readThrough) {
        cases.push_back({r.name, in(at(r.type, 0x200, 0x200)), 0x500, ""});
        cases.push_back({r.name, in(at(r.type, 0x201, 0x200)), 0x500,
                         kMalformed + r.name + " segment 3, 512 bytes at address 0x201, lies outside the file-backed "
                                               "bytes of every loadable segment"});
        cases.push_back({r.name, in(at(r.type, 0x40000000, 0)), 0x500,
                         r.readWhenEmpty ? kMalformed + r.name + " segment 3 is empty" : ""});
    }
    ExpectProblems(cases);
}

// Whether the open file `fd` is an ELF shared object (or position-independent
// executable) of the class, byte order and CPU of `self`.
bool SharedObjectLike(int fd, const ElfW(Ehdr)& self)
{
    ElfW(Ehdr) header;
    return pread(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
           std::memcmp(header.e_ident, self.e_ident, EI_VERSION) == 0 && header.e_machine == self.e_machine &&
           header.e_type == ET_DYN;
}

std::vector<std::string> gCandidates;

// Collects the files that may be shared objects: a name with ".so" in it
// (libraries) or executable by their owner (position-independent programs).
// Separate debug information keeps the headers of the object it describes,
// but none of its loadable bytes: nothing loads it.
int CollectCandidate(const char* path, const struct stat* st, int kind, struct FTW* at)
{
    if (kind == FTW_F && S_ISREG(st->st_mode) && st->st_size >= static_cast<off_t>(sizeof(ElfW(Ehdr))) &&
        (std::strstr(path + at->base, ".so") != nullptr || (st->st_mode & S_IXUSR) != 0) &&
        std::strncmp(path, "/usr/lib/debug/", 15) != 0)
        gCandidates.push_back(path);
    return 0;
}

// No rule refuses what the standard linkers produce: the ELF shared objects
// of this machine under /usr/lib (every one, or where there are very many,
// an even sample of them in the order of their paths), the libraries this
// program runs with, the host program, and the plug-in and fixtures built
// here.
TEST(HostElfCheckTest, WhatTheLinkersProducePasses)
{
    constexpr std::size_t kMostFiles = 10000;
    gCandidates.clear();
    for (const char* root : {"/usr/lib", "/usr/lib64"})
        nftw(root, CollectCandidate, 32, FTW_PHYS);
    std::sort(gCandidates.begin(), gCandidates.end());
    std::vector<std::string> paths;
    const std::size_t stride = std::max<std::size_t>(1, (gCandidates.size() + kMostFiles - 1) / kMostFiles);
    for (std::size_t i = 0; i < gCandidates.size(); i += stride)
        paths.push_back(gCandidates[i]);
    gCandidates.clear();
    dl_iterate_phdr(
        [](struct dl_phdr_info* info, std::size_t, void* data) {
            if (info->dlpi_name != nullptr && info->dlpi_name[0] == '/')
                static_cast<std::vector<std::string>*>(data)->push_back(info->dlpi_name);
            return 0;
        },
        &paths);
    paths.push_back(QUARVEL_HOST);  // where programs are built position-independent
    // These are shared objects wherever they are built.
    const std::size_t ownFrom = paths.size();
    for (const char* own : {BUNDLE_EXECUTABLE, NO_ENTRY_FIXTURE, NULL_ENTRY_FIXTURE, THROWING_ENTRY_FIXTURE,
                            DATA_ENTRY_FIXTURE, THROWING_INIT_FIXTURE, FAILING_MALLOC_FIXTURE})
        paths.push_back(own);

    ElfW(Ehdr) self;
    FILE* exe = std::fopen("/proc/self/exe", "rb");
    ASSERT_NE(exe, nullptr);
    ASSERT_EQ(std::fread(&self, sizeof self, 1, exe), 1u);
    std::fclose(exe);
    std::size_t checked = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = paths[i];
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !SharedObjectLike(fd, self)) {
            EXPECT_LT(i, ownFrom) << path << " is not a shared object of this machine";
            if (fd >= 0)
                close(fd);
            continue;
        }
        EXPECT_EQ(ElfLoadProblem(fd, static_cast<uint64_t>(st.st_size)), "") << path;
        close(fd);
        ++checked;
    }
    std::printf("%zu ELF shared objects checked\n", checked);
}

// --- The loaded plug-in ------------------------------------------------------------------

// What the fake plug-in and its services were asked to do, in order.
std::vector<std::string> gEvents;
enum class Fault
{
    None, NullEntry, EntryThrows, StartupThrows, CreateRubyThrows, ShutdownThrows, DestroyRubyThrows,
    ShutdownThrowsThenNoMemory,  // and operator new fails until the bundle is closed
};
Fault gFault = Fault::None;

void Event(const std::string& what, Fault fault)
{
    gEvents.push_back(what);
    if (fault == Fault::ShutdownThrows && gFault == Fault::ShutdownThrowsThenNoMemory) {
        std::runtime_error broke(what + " broke");
        RefuseNew(true);
        throw broke;
    }
    if (fault == Fault::None || gFault != fault)
        return;
    if (fault == Fault::EntryThrows)
        throw 7;
    else
        throw std::runtime_error(what + " broke");
}

class FakeStartup final : public IStartupShutdownService
{
public:
    IZyUnknown* QueryInterface(uint32_t) override { return nullptr; }
    void AddRef() override {}
    void Release() override {}
    void Startup() override { Event("Startup", Fault::StartupThrows); }
    void Shutdown() override { Event("Shutdown", Fault::ShutdownThrows); }
};

class FakeData final : public ICorvaneData
{
public:
    IZyUnknown* QueryInterface(uint32_t) override { return nullptr; }
    void AddRef() override {}
    void Release() override {}
    WideString GetSortKey(const uint32_t&) override { return WideString(); }
    WideString GetPinyin(const uint32_t&) override { return WideString(); }
    WideString GetPinyinCapitalized(const uint32_t&) override { return WideString(); }
    WideString GetPinyinUpper(const uint32_t&) override { return WideString(); }
    WideString GetZhuyin(const uint32_t&) override { return WideString(); }
    WideString GetStrokeCount(const uint32_t&) override { return WideString(); }
};

void* CreateStartup(IZyUnknown*)
{
    Event("create startup", Fault::None);
    return new FakeStartup;
}
void DestroyStartup(void* object)
{
    Event("destroy startup", Fault::None);
    delete static_cast<FakeStartup*>(object);
}
void* CreateRuby(IZyUnknown*)
{
    Event("create ruby", Fault::CreateRubyThrows);
    return new FakeData;
}
void DestroyRuby(void* object)
{
    delete static_cast<FakeData*>(object);
    Event("destroy ruby", Fault::DestroyRubyThrows);
}
std::size_t NoSize() { return 0; }
void NoAux() {}

class FakePlugIn final : public IPlugIn
{
public:
    int32_t FirstQuery() override { return 1; }
    int32_t SecondQuery() override { return 1; }
    int32_t ThirdQuery() override { return 0; }
    int32_t FourthQuery() override { return 1; }
    void FifthHook() override {}
    int32_t GetPlugInId() override { return id_; }
    void SetPlugInId(int32_t id) override { id_ = id; }
    void InitPlugInFile(void*) override {}
    VxFile GetPlugInResourceFile() override { return VxFile(); }
    void RegisterFactories(int32_t plugInId) override
    {
        auto* registry = static_cast<IFactoryRegistry*>(
            GetExecutionContextSession()->QueryInterface(kFactoryRegistryInterfaceId));
        registry->AddImplementationFactory(plugInId, kNoxStartupShutdownImpl, CreateStartup, DestroyStartup,
                                           NoSize, NoAux, 0, 0);
        registry->AddImplementationFactory(plugInId, kRubydataImpl, CreateRuby, DestroyRuby, NoSize, NoAux, 0, 0);
        registry->Release();
        gEvents.push_back("registered");
    }

private:
    int32_t id_ = 0;
};

FakePlugIn gFakePlugIn;
int gBundleToken;

IPlugIn* FakeGetPlugIn()
{
    Event("GetPlugIn", Fault::EntryThrows);
    return gFault == Fault::NullEntry ? nullptr : &gFakePlugIn;
}

void FakeClose(void* handle)
{
    RefuseNew(false);
    EXPECT_EQ(handle, &gBundleToken);
    EXPECT_EQ(GetExecutionContextSession(), nullptr) << "the session outlived the bundle";
    gEvents.push_back("close");
}

struct OwnerCase
{
    const char* name;
    Fault fault;
    bool stop;                        // Stop() explicitly; otherwise only the destructor undoes
    std::string startError;           // fragment; empty: Start succeeds
    std::string stopError;
    std::vector<std::string> events;  // everything asked of the fake, in order
};

TEST(HostLoadedPlugInTest, UndoesWhatWasDoneInOrder)
{
    const std::vector<std::string> started{"GetPlugIn", "registered", "create startup", "Startup", "create ruby"};
    const std::vector<std::string> undone{"Shutdown", "destroy ruby", "destroy startup", "close"};
    auto then = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const OwnerCase cases[] = {
        {"normal run", Fault::None, true, "", "", then(started, undone)},
        {"failure while in use", Fault::None, false, "", "", then(started, undone)},
        {"Shutdown throws", Fault::ShutdownThrows, true, "", "Shutdown failed: Shutdown broke", then(started, undone)},
        {"destroying Rubydata throws", Fault::DestroyRubyThrows, true, "", "destroying Rubydata failed",
         then(started, undone)},
        // Every step is still taken when even the text on the failure cannot be made.
        {"Shutdown throws, then memory runs out", Fault::ShutdownThrowsThenNoMemory, true, "", "std::bad_alloc",
         then(started, undone)},
        {"Shutdown throws, then memory runs out, in the destructor", Fault::ShutdownThrowsThenNoMemory, false, "",
         "", then(started, undone)},
        {"Rubydata cannot be created after Startup", Fault::CreateRubyThrows, false,
         "creating Rubydata failed: create ruby broke", "", then(started, {"Shutdown", "destroy startup", "close"})},
        {"Startup throws", Fault::StartupThrows, false, "Startup failed: Startup broke", "",
         {"GetPlugIn", "registered", "create startup", "Startup", "destroy startup", "close"}},
        {"GetPlugIn returns null", Fault::NullEntry, false, "returned no plug-in", "", {"GetPlugIn", "close"}},
        {"GetPlugIn throws an int", Fault::EntryThrows, false,
         "GetPlugIn of plug-in fake failed: an exception that is not a std::exception", "", {"GetPlugIn", "close"}},
    };
    for (const OwnerCase& c : cases) {
        gEvents.clear();
        gEvents.reserve(32);  // no allocation while operator new fails
        gFault = c.fault;
        std::string startError;
        std::string stopError;
        {
            LoadedPlugIn plugIn({"fake", &gBundleToken, &FakeGetPlugIn, &FakeClose});
            try {
                plugIn.Start();
            } catch (const PlugInError& e) {
                startError = e.what();
            }
            if (c.stop) {
                try {
                    plugIn.Stop();
                } catch (const PlugInError& e) {
                    stopError = e.what();
                } catch (const std::bad_alloc& e) {
                    stopError = e.what();
                }
                plugIn.Stop();  // nothing left to undo
            }
        }
        if (c.startError.empty()) {
            EXPECT_EQ(startError, "") << c.name;
        } else {
            EXPECT_NE(startError.find(c.startError), std::string::npos) << c.name << ": " << startError;
        }
        if (c.stopError.empty()) {
            EXPECT_EQ(stopError, "") << c.name;
        } else {
            EXPECT_NE(stopError.find(c.stopError), std::string::npos) << c.name << ": " << stopError;
        }
        EXPECT_EQ(gEvents, c.events) << c.name;
    }
    gFault = Fault::None;
}

TEST(HostLoadedPlugInTest, RegisterAloneMakesNoServiceAndStartDoesNotRegisterAgain)
{
    gEvents.clear();
    gFault = Fault::None;
    {
        LoadedPlugIn plugIn({"fake", &gBundleToken, &FakeGetPlugIn, &FakeClose});
        plugIn.Register();
        EXPECT_EQ(gEvents, (std::vector<std::string>{"GetPlugIn", "registered"}));
        const auto& impls = plugIn.Registry().Implementations();
        ASSERT_EQ(impls.size(), 2u);
        for (const auto& impl : impls)
            EXPECT_EQ(impl.plugInId, kHostPlugInId);
        EXPECT_EQ(plugIn.Registry().References(), 0);

        plugIn.Start();
        EXPECT_EQ(impls.size(), 2u);
    }
    const std::vector<std::string> expected{"GetPlugIn", "registered", "create startup", "Startup", "create ruby",
                                            "Shutdown", "destroy ruby", "destroy startup", "close"};
    EXPECT_EQ(gEvents, expected);
}

// The bundle's handle is closed once, by whoever holds it last, whatever
// fails: an owner made while memory has run out, a bundle never handed to an
// owner, one moved on.
TEST(HostLoadedPlugInTest, TheHandleIsClosedOnceWhoeverHoldsIt)
{
    gFault = Fault::None;
    gEvents.clear();
    gEvents.reserve(32);  // no allocation while operator new fails
    {
        LoadedPlugIn::Bundle bundle("fake", &gBundleToken, &FakeGetPlugIn, &FakeClose);
        RefuseNew(true);
        try {
            LoadedPlugIn plugIn(std::move(bundle));
        } catch (const std::bad_alloc&) {
        }
        RefuseNew(false);
    }
    EXPECT_EQ(gEvents, std::vector<std::string>{"close"}) << "an owner made short of memory";

    gEvents.clear();
    {
        LoadedPlugIn::Bundle first("fake", &gBundleToken, &FakeGetPlugIn, &FakeClose);
        LoadedPlugIn::Bundle second(std::move(first));
        EXPECT_EQ(first.Handle(), nullptr);
        LoadedPlugIn::Bundle third("other", nullptr, nullptr, &FakeClose);
        third = std::move(second);
        EXPECT_EQ(third.Entry(), &FakeGetPlugIn);
    }
    EXPECT_EQ(gEvents, std::vector<std::string>{"close"}) << "a bundle moved twice";
}

// --- Opening bundles ---------------------------------------------------------------------

std::string RealPath(const std::string& path)
{
    char real[PATH_MAX];
    return realpath(path.c_str(), real) != nullptr ? real : "";
}

std::string NameOf(GetPlugInProc entry)
{
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(entry), &info) == 0 || info.dli_fname == nullptr)
        return "";
    return info.dli_fname;
}

// A second bundle opened while the first is loaded is the second file's
// library, never the first's, however each is loaded: by its real path,
// which dladdr then names, or through its descriptor (a path with a '$',
// which the loader would expand; a path whose first library was replaced).
// The bundle's GetPlugIn hands out a plug-in, the second file's none.
TEST(HostOpenBundleTest, ASecondFileLoadedIsTheSecondLibrary)
{
    struct TempDir
    {
        ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
        std::string path;
    } temp;
    char dirName[] = "/tmp/quarvel-bundle-test-XXXXXX";
    ASSERT_NE(mkdtemp(dirName), nullptr);
    temp.path = dirName;
    const std::string& dir = temp.path;
    const std::string dollar = dir + "/$LIB";
    ASSERT_EQ(mkdir(dollar.c_str(), 0700), 0);
    auto copy = [](const std::string& from, const std::string& to) {
        return std::system(("cp '" + from + "' '" + to + "'").c_str()) == 0;
    };
    ASSERT_TRUE(copy(BUNDLE_EXECUTABLE, dollar + "/bundle.so") && copy(NULL_ENTRY_FIXTURE, dollar + "/other.so") &&
                copy(BUNDLE_EXECUTABLE, dir + "/plug.so") && copy(NULL_ENTRY_FIXTURE, dir + "/other.so"));

    const struct
    {
        const char* name;
        std::string first;
        std::string second;
        std::string renameOverSecond;  // renamed over `second` once the first is loaded
        bool secondByRealPath;         // dladdr names the second's real path
    } cases[] = {
        {"two files by their paths", BUNDLE_EXECUTABLE, NULL_ENTRY_FIXTURE, "", true},
        {"two files through their descriptors", dollar + "/bundle.so", dollar + "/other.so", "", false},
        {"a file renamed over the first's path", dir + "/plug.so", dir + "/plug.so", dir + "/other.so", false},
    };
    for (const auto& c : cases) {
        const LoadedPlugIn::Bundle first = LoadedPlugIn::OpenBundle(c.first);
        if (c.first == BUNDLE_EXECUTABLE) {
            EXPECT_EQ(NameOf(first.Entry()), RealPath(BUNDLE_EXECUTABLE)) << c.name;
        }
        if (!c.renameOverSecond.empty()) {
            ASSERT_EQ(std::rename(c.renameOverSecond.c_str(), c.second.c_str()), 0) << c.name;
        }
        const LoadedPlugIn::Bundle second = LoadedPlugIn::OpenBundle(c.second);
        EXPECT_NE(second.Handle(), first.Handle()) << c.name;
        EXPECT_EQ(second.Entry()(), nullptr) << c.name << ": the first library's GetPlugIn";
        EXPECT_NE(first.Entry()(), nullptr) << c.name;
        if (c.secondByRealPath) {
            EXPECT_EQ(NameOf(second.Entry()), RealPath(c.second)) << c.name;
        }
    }
}

// --- The framework the program runs on ----------------------------------------------------

// The program runs without the stand-in's test bookkeeping: this test program
// turns nothing on, so blocks, strings and files go uncounted until a test
// asks for the counters.
TEST(HostFrameworkDefaultsTest, CountersAreOffUntilATestTurnsThemOn)
{
    auto work = [] {
        const WideString text(L"a string too long to be held inside", -1);
        Q7Memory::RTLCompatibleDeleteDelegate(Q7Memory::RTLCompatibleNewDelegate(8));
        delete new VxFile;
    };
    standin::ResetCounters();
    work();
    const standin::Counters off = standin::GetCounters();
    EXPECT_EQ(off.allocations, 0u);
    EXPECT_EQ(off.stringConstructions, 0u);
    EXPECT_EQ(off.fileNews, 0u);

    standin::KeepCounters(true);
    work();
    const standin::Counters on = standin::GetCounters();
    standin::KeepCounters(false);
    EXPECT_EQ(on.allocations, 2u);  // the string's text and the block
    EXPECT_EQ(on.liveBlocks, 0u);
    EXPECT_EQ(on.stringConstructions, 1u);
    EXPECT_EQ(on.liveStrings, 0);
    EXPECT_EQ(on.fileNews, 1u);
    EXPECT_EQ(on.liveFiles, 0);
    standin::ResetCounters();
}

// Faults and the event log need no counters: each works on its own.
TEST(HostFrameworkDefaultsTest, FaultsAndTheLogWorkWithTheCountersOff)
{
    standin::ResetCounters();
    const WideString text(L"a string too long to be held inside", -1);
    standin::FailStringCopyAt(1);
    EXPECT_THROW(WideString copy(text), std::bad_alloc);
    standin::FailAllocationAt(1);
    EXPECT_THROW(Q7Memory::RTLCompatibleNewDelegate(8), std::bad_alloc);
    standin::FailFileConstructionAt(1);
    EXPECT_THROW(delete new VxFile, std::runtime_error);

    standin::RecordMemoryEvents(true);
    void* block = Q7Memory::RTLCompatibleNewDelegate(8);
    Q7Memory::RTLCompatibleDeleteDelegate(block);
    standin::RecordMemoryEvents(false);
    const auto events = standin::MemoryEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].isNew && events[0].block == block);
    EXPECT_TRUE(!events[1].isNew && events[1].block == block);
    EXPECT_EQ(standin::GetCounters().allocations, 0u);
    standin::ResetCounters();
}

} // namespace

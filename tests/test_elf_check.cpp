// ElfCheck: the headers of a file judged before the dynamic loader maps it.

#include <gtest/gtest.h>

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
#include <string>
#include <vector>

#include "quarvel-host/ElfCheck.h"

namespace {

struct Segment
{
    uint32_t type;
    uint64_t offset;
    uint64_t address;
    uint64_t fileSize;
    uint64_t memorySize;
    uint64_t align = 0;
    uint32_t flags = PF_R;
};

// A shared object of this program's kind: this program's own ELF header made
// ET_DYN, with `segments` for program headers at byte `tableOffset` (no
// earlier than the end of the ELF header, zeros between), in a file of
// `fileSize` bytes (at least the headers).
std::string SharedObject(const std::vector<Segment>& segments, std::size_t fileSize, uint64_t tableOffset)
{
    ElfW(Ehdr) header;
    FILE* self = std::fopen("/proc/self/exe", "rb");
    EXPECT_NE(self, nullptr);
    if (self == nullptr)
        return "";
    EXPECT_EQ(std::fread(&header, sizeof header, 1, self), 1u);
    std::fclose(self);
    header.e_type = ET_DYN;
    header.e_phoff = tableOffset;
    header.e_phentsize = sizeof(ElfW(Phdr));
    header.e_phnum = static_cast<uint16_t>(segments.size());
    std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
    bytes.resize(std::max<std::size_t>(bytes.size(), tableOffset));
    for (const Segment& s : segments) {
        ElfW(Phdr) phdr{};
        phdr.p_type = s.type;
        phdr.p_flags = s.flags;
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
    uint64_t tableOffset = sizeof(ElfW(Ehdr));
};

void ExpectProblems(const std::vector<ElfCase>& cases)
{
    for (const ElfCase& c : cases) {
        FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        const std::string bytes = SharedObject(c.segments, c.fileSize, c.tableOffset);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, c.fileSize, file), c.fileSize) << c.name;
        std::fflush(file);
        EXPECT_EQ(ElfLoadProblem(fileno(file), c.fileSize), c.problem) << c.name;
        std::fclose(file);
    }
}

// Segments laid out as for pages of up to 64 KiB: the first at the start of
// the file, executable, the second a page further in memory than in the
// file, with the dynamic section in the first.
constexpr uint64_t kPage = 0x10000;
const Segment kFirst{PT_LOAD, 0, 0, 0x400, 0x400, kPage, PF_R | PF_X};
const Segment kSecond{PT_LOAD, 0x400, kPage + 0x400, 0x100, 0x1000, kPage};
const Segment kDynamic{PT_DYNAMIC, 0x100, 0x100, 0x40, 0x40, 8};

const std::string kMalformed = "a malformed ELF file: ";

std::string Hex(uint64_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// Where the loadable segments lie, judged with sums that cannot wrap, and how
// they sit in memory: ascending, apart, on pages of their own, with offsets
// and addresses that agree modulo the page (or their alignment, when larger).
// One of them executable: a plug-in needs code. A read that fails is reported
// as one.
TEST(HostElfCheckTest, LoadableSegments)
{
    constexpr uint64_t kFar = uint64_t{1} << 40;
    const uint64_t pageSize = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const std::string page = std::to_string(pageSize);
    Segment readOnlyFirst = kFirst;
    readOnlyFirst.flags = PF_R;
    // Well-formed, and the loader maps it, but there is nothing to call.
    const std::string noCode = "it has no code: no loadable segment is executable";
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
        {"no alignment asked", {{PT_LOAD, 0, 0, 0x400, 0x400, 0, PF_R | PF_X},
                                {PT_LOAD, 0x400, kPage + 0x400, 0x100, 0x100, 1}, kDynamic}, 0x500, ""},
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
        // The loader maps the later one's page over the earlier one's: flags
        // 0 leave it with no access at all.
        {"one right after the other, on its page", {kFirst, {PT_LOAD, 0x400, 0x400, 0x100, 0x100, kPage, 0}, kDynamic},
         0x500, kMalformed + "loadable segment 1, at address 0x400, shares a page of " + page + " bytes, at 0x0, with "
                             "loadable segment 0, at 0x0 to 0x400"},
        {"one right after the other, on the next page",
         {{PT_LOAD, 0, 0, pageSize, pageSize, 0, PF_R | PF_X}, {PT_LOAD, pageSize, pageSize, 0x100, 0x100, 0},
          kDynamic}, pageSize + 0x100, ""},
        // GNU ld writes an empty one for an empty section: starting on a
        // page, it maps none; starting inside one, it maps that page.
        {"an empty one at the start of the page the next starts on",
         {{PT_LOAD, 0, 0, 0x400, 0x400, 0, PF_R | PF_X}, {PT_LOAD, pageSize, pageSize, 0, 0, 0},
          {PT_LOAD, 0x400, pageSize + 0x400, 0x100, 0x100, 0}, kDynamic}, 0x500, ""},
        {"an empty one inside the page the next starts on",
         {{PT_LOAD, 0, 0, 0x400, 0x400, 0, PF_R | PF_X}, {PT_LOAD, 0x10, pageSize + 0x10, 0, 0, 0},
          {PT_LOAD, 0x400, pageSize + 0x400, 0x100, 0x100, 0}, kDynamic}, 0x500,
         kMalformed + "loadable segment 2, at address " + Hex(pageSize + 0x400) + ", shares a page of " + page +
             " bytes, at " + Hex(pageSize) + ", with loadable segment 1, at " + Hex(pageSize + 0x10) + " to " +
             Hex(pageSize + 0x10)},
        {"the zero-filled end of one on the page the next starts on",
         {{PT_LOAD, 0, 0, 0x400, pageSize + 1, 0, PF_R | PF_X}, {PT_LOAD, 0x400, pageSize + 0x400, 0x100, 0x100, 0},
          kDynamic}, 0x500,
         kMalformed + "loadable segment 1, at address " + Hex(pageSize + 0x400) + ", shares a page of " + page +
             " bytes, at " + Hex(pageSize) + ", with loadable segment 0, at 0x0 to " + Hex(pageSize + 1)},
        {"none executable", {readOnlyFirst, kSecond, kDynamic}, 0x500, noCode},
        {"only a header that is not loadable executable",
         {readOnlyFirst, kSecond, kDynamic, {PT_GNU_STACK, 0, 0, 0, 0, 16, PF_R | PF_W | PF_X}}, 0x500, noCode},
        {"the second executable", {readOnlyFirst, {PT_LOAD, 0x400, kPage + 0x400, 0x100, 0x1000, kPage, PF_R | PF_X},
                                   kDynamic}, 0x500, ""},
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
// segment, at the same place in the file as in memory, and readable there,
// as the program header table is where the loader takes it from; GNU_RELRO
// inside the loadable segments' memory and off their code.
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
    // Writable and executable, but not readable: PF_R is what counts.
    Segment unreadableSecond = kSecond;
    unreadableSecond.flags = PF_W | PF_X;
    Segment unreadableFirst = kFirst;
    unreadableFirst.flags = 0;
    // The code, where the first is not readable.
    Segment executableSecond = kSecond;
    executableSecond.flags = PF_R | PF_X;
    Segment writableSecond = kSecond;
    writableSecond.flags = PF_R | PF_W;
    const Segment dynamicInSecond = at(PT_DYNAMIC, kPage + 0x400, 0x40);
    Segment writableDynamicInSecond = dynamicInSecond;
    writableDynamicInSecond.flags = PF_R | PF_W;
    const uint64_t pageSize = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const auto pageOf = [pageSize](uint64_t address) { return Hex(address / pageSize * pageSize); };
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
        {"the dynamic segment in an unreadable segment", {kFirst, unreadableSecond, dynamicInSecond}, 0x500,
         kMalformed + "dynamic segment 2, at address 0x10400, lies in loadable segment 1, which is not readable"},
        {"the program header table in an unreadable segment", {unreadableFirst, executableSecond, dynamicInSecond}, 0x500,
         kMalformed + "its 3 program headers, at byte 64, lie in loadable segment 0, which is not readable"},
        // The loader maps whole pages, and takes the table from the first
        // segment whose pages hold it.
        {"the program header table past an unreadable segment's bytes, in a page it maps",
         {{PT_LOAD, 0, 0, 0x20, 0x20, kPage, 0}, executableSecond, dynamicInSecond}, 0x500,
         kMalformed + "its 3 program headers, at byte 64, lie in loadable segment 0, which is not readable"},
        {"the program header table in no segment's pages: the loader copies it",
         {{PT_LOAD, kPage, kPage, 0x100, 0x100, kPage, 0},
          {PT_LOAD, kPage + 0x100, 2 * kPage + 0x100, 0x100, 0x100, kPage, PF_R | PF_X},
          at(PT_DYNAMIC, 2 * kPage + 0x100, 0x40)},
         kPage + 0x200, ""},
        {"the program header segment in an unreadable segment",
         {unreadableFirst, executableSecond, dynamicInSecond,
          {PT_PHDR, sizeof(ElfW(Ehdr)), sizeof(ElfW(Ehdr)), table, table, 8}},
         0x500,
         kMalformed + "program header segment 3, at address 0x40, lies in loadable segment 0, which is not readable"},
        // Where a program header segment says where the table is, the
        // loader takes it from there.
        {"the program header segment in a readable segment, the first pages holding the table unreadable",
         {{PT_LOAD, 0, 0, 0x20, 0x20, kPage, 0}, {PT_LOAD, 0x40, kPage + 0x40, 0x3c0, 0x3c0, kPage, PF_R | PF_X},
          at(PT_DYNAMIC, kPage + 0x300, 0x40),
          {PT_PHDR, sizeof(ElfW(Ehdr)), kPage + sizeof(ElfW(Ehdr)), table, table, 8}},
         0x400, ""},
        {"a TLS image in an unreadable segment",
         {kFirst, unreadableSecond, kDynamic, {PT_TLS, 0x480, kPage + 0x480, 0x80, 0x1000, 8}}, 0x500,
         kMalformed + "TLS segment 3, at address 0x10480, lies in loadable segment 1, which is not readable"},
        {"a TLS segment all zero-filled in an unreadable segment",
         {kFirst, unreadableSecond, kDynamic, {PT_TLS, 0x500, kPage + 0x500, 0, 0x100, 8}}, 0x500, ""},
        // The loader makes read-only the pages from the one GNU_RELRO starts
        // on to the one it ends on, that one left out.
        {"GNU_RELRO over a writable segment to the end of the image",
         {kFirst, writableSecond, kDynamic, at(PT_GNU_RELRO, kPage + 0x400, 0x1000)}, 0x500, ""},
        {"GNU_RELRO a byte longer", {kFirst, writableSecond, kDynamic, at(PT_GNU_RELRO, kPage + 0x400, 0x1001)}, 0x500,
         kMalformed + "GNU_RELRO segment 3, 4097 bytes at address 0x10400, reaches outside the memory of the loadable "
                      "segments, 0x0 to 0x11400"},
        {"GNU_RELRO over the code too", {kFirst, writableSecond, kDynamic, at(PT_GNU_RELRO, 0, kPage + 0x1400)}, 0x500,
         kMalformed + "GNU_RELRO segment 3, which makes 0x0 to " + pageOf(kPage + 0x1400) + " read-only, covers "
                      "loadable segment 0, which is executable"},
        {"GNU_RELRO from past the code's bytes, on its page",
         {kFirst, writableSecond, kDynamic, at(PT_GNU_RELRO, 0x800, kPage + 0xc00)}, 0x500,
         kMalformed + "GNU_RELRO segment 3, which makes 0x0 to " + pageOf(kPage + 0x1400) + " read-only, covers "
                      "loadable segment 0, which is executable"},
        {"GNU_RELRO over a read-only segment", in(at(PT_GNU_RELRO, kPage + 0x400, 0x1000)), 0x500, ""},
        {"GNU_RELRO inside the code, ending on the page it starts on: nothing made read-only",
         in(at(PT_GNU_RELRO, 0x100, 0x100)), 0x500, ""},
        // A dynamic section marked writable the loader relocates in place;
        // one that is not (-z rodynamic), it leaves as it is.
        {"a writable dynamic segment in a read-only segment", {kFirst, kSecond, writableDynamicInSecond}, 0x500,
         kMalformed + "dynamic segment 2, at address 0x10400, is marked writable but lies in loadable segment 1, "
                      "which is not writable"},
        {"a writable dynamic segment in a writable segment", {kFirst, writableSecond, writableDynamicInSecond}, 0x500,
         ""},
        {"a read-only dynamic segment in a read-only segment", {kFirst, kSecond, dynamicInSecond}, 0x500, ""},
        {"GNU_RELRO a byte below the first loadable segment",
         {executableSecond, at(PT_DYNAMIC, kPage + 0x400, 0x40), at(PT_GNU_RELRO, kPage + 0x3ff, 0x10)}, 0x500,
         kMalformed + "GNU_RELRO segment 2, 16 bytes at address 0x103ff, reaches outside the memory of the loadable "
                      "segments, 0x10400 to 0x11400"},
    };
    // The same rules for each header read through: inside, just outside, and
    // inside an unreadable segment. An empty one names nothing to read,
    // except where its reader reads at its address whatever its size.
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
        cases.push_back({r.name, {kFirst, unreadableSecond, kDynamic, at(r.type, kPage + 0x400, 0x100)}, 0x500,
                         kMalformed + r.name + " segment 3, at address 0x10400, lies in loadable segment 1, which is "
                                               "not readable"});
    }
    ExpectProblems(cases);

    // Pages of this machine's size: read-only data on page 0, code that is
    // writable as well on pages 1 and 2 (its bytes end early on page 2),
    // writable data on pages 3 and 4. The loader makes read-only the pages
    // from the one GNU_RELRO starts on to the one its end is on, that one
    // left out; only the code's pages lose anything there.
    const std::vector<Segment> layout = {
        {PT_LOAD, 0, 0, 0x400, 0x400, 0, PF_R},
        {PT_LOAD, 0x400, pageSize + 0x400, 0x100, pageSize, 0, PF_R | PF_W | PF_X},
        {PT_LOAD, 0x500, 3 * pageSize + 0x500, 0x100, pageSize, 0, PF_R | PF_W},
        at(PT_DYNAMIC, 0x200, 0x40),
    };
    const auto relro = [&layout](uint64_t from, uint64_t to) {
        std::vector<Segment> segments = layout;
        segments.push_back({PT_GNU_RELRO, 0, from, to - from, to - from, 1});
        return segments;
    };
    const auto coversCode = [](uint64_t from, uint64_t to) {
        return kMalformed + "GNU_RELRO segment 4, which makes " + Hex(from) + " to " + Hex(to) +
               " read-only, covers loadable segment 1, which is executable";
    };
    ExpectProblems({
        {"GNU_RELRO over the read-only data, ending where the code's first page starts", relro(0, pageSize), 0x600,
         ""},
        {"GNU_RELRO ending a byte short of the code's second page: its first left out", relro(0, 2 * pageSize - 1),
         0x600, ""},
        {"GNU_RELRO ending where the code's second page starts: its first made read-only", relro(0, 2 * pageSize),
         0x600, coversCode(0, 2 * pageSize)},
        {"GNU_RELRO from the page after the code's last", relro(3 * pageSize, 4 * pageSize + 0x500), 0x600, ""},
        {"GNU_RELRO from the code's last page, past its bytes", relro(3 * pageSize - 1, 4 * pageSize), 0x600,
         coversCode(2 * pageSize, 4 * pageSize)},
    });
}

// Program headers on their natural boundary, as the host and the loader read
// them in place: the table in the file, and where a program header segment
// places it in memory.
TEST(HostElfCheckTest, ProgramHeaderAlignment)
{
    constexpr uint64_t kAlign = alignof(ElfW(Phdr));
    const uint64_t aligned = sizeof(ElfW(Ehdr)) + kAlign;
    const uint64_t misaligned = sizeof(ElfW(Ehdr)) + kAlign / 2;
    const uint64_t table = 4 * sizeof(ElfW(Phdr));
    const auto tableSegment = [table](uint64_t offset, uint64_t address) {
        return std::vector<Segment>{kFirst, kSecond, kDynamic, {PT_PHDR, offset, address, table, table, 8}};
    };
    const std::string notAligned = " not aligned to " + std::to_string(kAlign) + " bytes";
    ExpectProblems({
        {"the table further in, aligned", {kFirst, kSecond, kDynamic}, 0x500, "", aligned},
        {"the table further in, misaligned", {kFirst, kSecond, kDynamic}, 0x500,
         kMalformed + "its 3 program headers at byte " + std::to_string(misaligned) + " are" + notAligned,
         misaligned},
        {"a program header segment naming the table, aligned", tableSegment(aligned, aligned), 0x500, "", aligned},
        // Its offset is the table's, and not the one its address has in the
        // file: the address is what the loader goes by.
        {"a program header segment at a misaligned address", tableSegment(aligned, misaligned), 0x500,
         kMalformed + "program header segment 3, at address " + Hex(misaligned) + ", is" + notAligned, aligned},
    });
}

// No more program headers than the loader's tables of them, on its stack,
// can be sure to fit there.
TEST(HostElfCheckTest, ProgramHeaderCount)
{
    const auto headers = [](std::size_t count) {
        std::vector<Segment> segments = {kFirst, kSecond, kDynamic};
        segments.resize(count, Segment{PT_NULL, 0, 0, 0, 0});
        return segments;
    };
    const auto size = [](std::size_t count) { return sizeof(ElfW(Ehdr)) + count * sizeof(ElfW(Phdr)); };
    const std::string tooMany = " program headers are more than the 1024 a shared object may have";
    ExpectProblems({
        {"1024", headers(1024), size(1024), ""},
        {"1025", headers(1025), size(1025), kMalformed + "its 1025" + tooMany},
        {"65535", headers(65535), size(65535), kMalformed + "its 65535" + tooMany},
    });
}

// A TLS segment the loader can allocate a block of for each thread: aligned
// to a power of two, with a size that does not wrap when rounded up and
// padded to its alignment, and both within bounds.
TEST(HostElfCheckTest, TlsSegment)
{
    const auto tls = [](uint64_t memorySize, uint64_t align) {
        return std::vector<Segment>{kFirst, kSecond, kDynamic, {PT_TLS, 0x480, kPage + 0x480, 0x80, memorySize, align}};
    };
    const std::string tooLarge = " bytes in memory, more than the 268435456 a thread's TLS block may have";
    const std::string wraps = ", wraps past the largest size when rounded up and padded to its alignment";
    ExpectProblems({
        {"unaligned", tls(0x1000, 1), 0x500, ""},
        // The standard lets 0 mean unaligned, but the loader divides by it.
        {"aligned to 0", tls(0x1000, 0), 0x500, kMalformed + "TLS segment 3 is aligned to 0 bytes, not a power of two"},
        {"aligned to no power of two", tls(0x1000, 24), 0x500,
         kMalformed + "TLS segment 3 is aligned to 24 bytes, not a power of two"},
        {"empty: the loader ignores it", {kFirst, kSecond, kDynamic, {PT_TLS, 0x480, kPage + 0x480, 0, 0, 24}}, 0x500,
         ""},
        {"a size that wraps when rounded up", tls(~uint64_t{0}, 16), 0x500,
         kMalformed + "TLS segment 3, 18446744073709551615 bytes aligned to 16" + wraps},
        {"a size already rounded that wraps when padded", tls(~uint64_t{0} - 15, 16), 0x500,
         kMalformed + "TLS segment 3, 18446744073709551600 bytes aligned to 16" + wraps},
        {"a size that rounds and pads to the largest", tls(~uint64_t{0} - 31, 16), 0x500,
         kMalformed + "TLS segment 3 has 18446744073709551584" + tooLarge},
        {"an alignment that wraps when padding", tls(0x1000, uint64_t{1} << 63), 0x500,
         kMalformed + "TLS segment 3, 4096 bytes aligned to 9223372036854775808" + wraps},
        {"the largest block", tls(uint64_t{1} << 28, 64), 0x500, ""},
        {"a byte larger", tls((uint64_t{1} << 28) + 1, 64), 0x500,
         kMalformed + "TLS segment 3 has 268435457" + tooLarge},
        {"the largest alignment", tls(0x1000, uint64_t{1} << 20), 0x500, ""},
        {"twice that", tls(0x1000, uint64_t{1} << 21), 0x500,
         kMalformed + "TLS segment 3 is aligned to 2097152 bytes, more than the 1048576 a TLS block may ask"},
    });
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
// here (among them a copy of the plug-in linked by ld.lld with its dynamic
// section read-only, and a library linked without start files, where GNU ld
// writes an empty loadable segment for an empty section).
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
                            DATA_ENTRY_FIXTURE, THROWING_INIT_FIXTURE, FAILING_MALLOC_FIXTURE, RODYNAMIC_PLUGIN,
                            ENTRY_AT_CODE_END_FIXTURE, SYMBOLS_SYSV_FIXTURE, RESOLVES_TO_ABORT_FIXTURE})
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

// What a shared object defines itself, found through the hash table the
// loader uses: a symbol defined there and seen by other objects, never a
// reference to another's, a hidden one or a name it lacks.
TEST(HostElfCheckTest, DefinedSymbols)
{
    const struct
    {
        const char* name;
        ElfDefinition defined;
    } symbols[] = {
        {"Exported", ElfDefinition::kDefined},     {"gExportedData", ElfDefinition::kDefined},
        {"Weak", ElfDefinition::kDefined},         {"Protected", ElfDefinition::kDefined},
        {"Hidden", ElfDefinition::kNotDefined},    {"Elsewhere", ElfDefinition::kNotDefined},
        {"Missing", ElfDefinition::kNotDefined},   {"Exporte", ElfDefinition::kNotDefined},
        {"", ElfDefinition::kNotDefined},
    };
    for (const char* library : {SYMBOLS_GNU_FIXTURE, SYMBOLS_SYSV_FIXTURE}) {
        const int fd = open(library, O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << library;
        for (const auto& symbol : symbols)
            EXPECT_EQ(ElfDefines(fd, symbol.name), symbol.defined) << library << ": " << symbol.name;
        close(fd);
    }
    const int directory = open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(directory, 0);
    EXPECT_EQ(ElfDefines(directory, "Exported"), ElfDefinition::kUnreadable);
    close(directory);
}

} // namespace

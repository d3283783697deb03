#include "quarvel-host/ElfCheck.h"

#if defined(__ELF__)

#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

// The ELF header of this program, as the linker placed it in memory: the
// class, byte order and CPU a plug-in must share with it.
extern "C" const ElfW(Ehdr) __ehdr_start __attribute__((visibility("hidden")));

namespace {

std::string MachineName(unsigned machine)
{
    struct Name { unsigned machine; const char* name; };
    static const Name kNames[] = {
        {EM_386, "i386"},       {EM_X86_64, "x86-64"}, {EM_ARM, "arm"},     {EM_AARCH64, "aarch64"},
        {EM_PPC, "powerpc"},    {EM_PPC64, "ppc64"},   {EM_S390, "s390"},   {EM_MIPS, "mips"},
        {EM_SPARCV9, "sparc64"},
#ifdef EM_RISCV
        {EM_RISCV, "riscv"},
#endif
    };
    for (const Name& n : kNames) {
        if (n.machine == machine)
            return std::string(n.name) + " (ELF machine " + std::to_string(machine) + ")";
    }
    return "ELF machine " + std::to_string(machine);
}

const char* TypeName(unsigned type)
{
    switch (type) {
    case ET_REL: return "an ELF relocatable object";
    case ET_EXEC: return "an ELF executable";
    case ET_CORE: return "an ELF core file";
    default: return "an ELF file of an unknown type";
    }
}

const char* ClassName(unsigned elfClass)
{
    return elfClass == ELFCLASS32 ? "32-bit" : elfClass == ELFCLASS64 ? "64-bit" : "unknown-class";
}

const char* ByteOrderName(unsigned data)
{
    return data == ELFDATA2LSB ? "little-endian" : data == ELFDATA2MSB ? "big-endian" : "unknown-byte-order";
}

enum class Read { Whole, Short, Failed };

// Reads `size` bytes at `offset`: Short when the file ends first, Failed (with
// errno set) when a read fails.
Read ReadAt(int fd, uint64_t offset, void* into, std::size_t size)
{
    auto* out = static_cast<char*>(into);
    while (size > 0) {
        if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max()))
            return Read::Short;
        const ssize_t n = pread(fd, out, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Read::Failed;
        if (n == 0)
            return Read::Short;
        out += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return Read::Whole;
}

std::string CannotRead(const char* what)
{
    return std::string("cannot read ") + what + ": " + std::strerror(errno);
}

std::string CutShort(const char* what, uint64_t end, uint64_t fileSize)
{
    return "the file is cut short: it has " + std::to_string(fileSize) + " bytes, but " + what + " end at byte " +
           std::to_string(end);
}

std::string Malformed(const std::string& what)
{
    return "a malformed ELF file: " + what;
}

std::string MoreInFileThanInMemory(const std::string& name, const ElfW(Phdr)& segment)
{
    return Malformed(name + " has " + std::to_string(segment.p_filesz) + " bytes in the file but " +
                     std::to_string(segment.p_memsz) + " in memory");
}

// The end of `size` bytes at `offset`, or false when it lies beyond the
// largest 64-bit offset.
bool EndOf(uint64_t offset, uint64_t size, uint64_t& end)
{
    if (offset > UINT64_MAX - size)
        return false;
    end = offset + size;
    return true;
}

std::string Address(uint64_t address)
{
    char text[2 + 16 + 1];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(address));
    return text;
}

uint64_t PageSize()
{
    const long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<uint64_t>(size) : 4096;
}

// The first and the last page of memory, by number, that holds bytes of
// `segment`: the one its start is on when it has none.
uint64_t FirstPage(const ElfW(Phdr)& segment, uint64_t pageSize)
{
    return segment.p_vaddr / pageSize;
}

uint64_t LastPage(const ElfW(Phdr)& segment, uint64_t pageSize)
{
    return (segment.p_vaddr + std::max<uint64_t>(segment.p_memsz, 1) - 1) / pageSize;
}

// Whether the loader maps any page for `segment`: not where it has no bytes
// and starts on a page (GNU ld writes such a one for an empty section).
bool MapsPages(const ElfW(Phdr)& segment, uint64_t pageSize)
{
    return segment.p_memsz != 0 || segment.p_vaddr % pageSize != 0;
}

// What is wrong with the loadable segments in the table, in its order:
// their sizes, their alignment, whether they ascend by address without
// overlapping or sharing a page, and whether one is executable. `loadEnd` is
// where the bytes the loader maps from the file end.
std::string LoadableSegmentProblem(const std::vector<ElfW(Phdr)>& segments, uint64_t& loadEnd)
{
    const uint64_t pageSize = PageSize();
    const ElfW(Phdr)* previous = nullptr;
    std::size_t previousIndex = 0;
    bool executable = false;
    loadEnd = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const ElfW(Phdr)& segment = segments[i];
        if (segment.p_type != PT_LOAD)
            continue;
        const std::string name = "loadable segment " + std::to_string(i);
        if (segment.p_filesz > segment.p_memsz)
            return MoreInFileThanInMemory(name, segment);
        uint64_t end = 0;
        if (!EndOf(segment.p_offset, segment.p_filesz, end))
            return Malformed(name + ", " + std::to_string(segment.p_filesz) + " bytes at byte " +
                             std::to_string(segment.p_offset) + ", ends beyond the largest file offset");
        // The loader maps whole pages: a segment that starts inside a page
        // maps that page from the file even when it has no bytes there (all
        // of it zero-filled), and clears the rest of the page. One that
        // starts on a page with nothing in the file maps nothing from it,
        // wherever its offset points.
        if ((segment.p_filesz != 0 || segment.p_vaddr % pageSize != 0) && end > loadEnd)
            loadEnd = end;
        uint64_t memoryEnd = 0;
        if (!EndOf(segment.p_vaddr, segment.p_memsz, memoryEnd))
            return Malformed(name + ", " + std::to_string(segment.p_memsz) + " bytes at address " +
                             Address(segment.p_vaddr) + ", ends beyond the largest address");
        // Alignments 0 and 1 ask for none; the loader maps by pages whatever
        // the alignment asks.
        const uint64_t align = segment.p_align;
        if (align > 1 && (align & (align - 1)) != 0)
            return Malformed(name + " is aligned to " + std::to_string(align) + " bytes, not a power of two");
        const bool byAlignment = align > pageSize;
        const uint64_t modulus = byAlignment ? align : pageSize;
        if ((segment.p_vaddr - segment.p_offset) % modulus != 0)
            return Malformed(name + " is at byte " + std::to_string(segment.p_offset) + " of the file but at address " +
                             Address(segment.p_vaddr) + ": the two must agree modulo " +
                             (byAlignment ? "its alignment (" : "the page size (") + std::to_string(modulus) +
                             " bytes)");
        if (previous != nullptr) {
            const std::string after = " loadable segment " + std::to_string(previousIndex) + ", at " +
                                      Address(previous->p_vaddr);
            if (segment.p_vaddr < previous->p_vaddr)
                return Malformed(name + ", at address " + Address(segment.p_vaddr) + ", comes after" + after +
                                 ": loadable segments ascend by address");
            if (segment.p_vaddr < previous->p_vaddr + previous->p_memsz)
                return Malformed(name + ", at address " + Address(segment.p_vaddr) + ", overlaps" + after + " to " +
                                 Address(previous->p_vaddr + previous->p_memsz));
            // The loader maps each segment by whole pages, with its own
            // access, over what it mapped before. On a page two segments
            // share, the later mapping silently replaces what the earlier
            // one put there, its zero-filled tail among them, with the bytes
            // the later one maps from the file, and the earlier one's bytes
            // there get the later one's access (none at all, for flags 0).
            if (MapsPages(segment, pageSize) && MapsPages(*previous, pageSize) &&
                FirstPage(segment, pageSize) == LastPage(*previous, pageSize))
                return Malformed(name + ", at address " + Address(segment.p_vaddr) + ", shares a page of " +
                                 std::to_string(pageSize) + " bytes, at " +
                                 Address(FirstPage(segment, pageSize) * pageSize) + ", with" + after + " to " +
                                 Address(previous->p_vaddr + previous->p_memsz));
        }
        executable = executable || (segment.p_flags & PF_X) != 0;
        previous = &segment;
        previousIndex = i;
    }
    if (previous == nullptr)
        return Malformed("no loadable segment");
    // A library of data alone is well-formed: the loader maps it and, with
    // no initialisers, runs nothing of it. It is refused because a plug-in is
    // code to call, and it has none.
    if (!executable)
        return "it has no code: no loadable segment is executable";
    return "";
}

#ifndef PT_GNU_PROPERTY
#define PT_GNU_PROPERTY 0x6474e553
#endif

// The headers through which the loader, or the unwinder it serves, reads
// bytes of the image: the name they go by in messages, or null.
const char* ReadThroughName(uint32_t type)
{
    switch (type) {
    case PT_DYNAMIC: return "dynamic segment";
    case PT_INTERP: return "interpreter segment";
    case PT_NOTE: return "note segment";
    case PT_PHDR: return "program header segment";
    case PT_TLS: return "TLS segment";
    case PT_GNU_EH_FRAME: return "GNU_EH_FRAME segment";
    case PT_GNU_PROPERTY: return "GNU_PROPERTY segment";
    default: return nullptr;
    }
}

// `what` lies in `segments[load]`: a problem when that segment does not ask
// to be readable (PF_R), for the loader maps it so (on some systems execute
// access alone also leaves it unreadable), and a read through it ends the
// program with SIGSEGV.
std::string UnreadableProblem(const std::vector<ElfW(Phdr)>& segments, std::size_t load, const std::string& what)
{
    if ((segments[load].p_flags & PF_R) != 0)
        return "";
    return Malformed(what + " in loadable segment " + std::to_string(load) + ", which is not readable");
}

// The first loadable segment whose file-backed bytes hold the `size` bytes at
// `address` in memory; segments.size() when none does.
std::size_t LoadHolding(const std::vector<ElfW(Phdr)>& segments, uint64_t address, uint64_t size)
{
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const ElfW(Phdr)& load = segments[i];
        if (load.p_type == PT_LOAD && address >= load.p_vaddr && address - load.p_vaddr <= load.p_filesz &&
            size <= load.p_filesz - (address - load.p_vaddr))
            return i;
    }
    return segments.size();
}

// Whether the bytes read through `segments[index]` are bytes of one loadable
// segment, the same ones in the file and in memory, and readable there: the
// loader reads some of them from the file (the notes) and the rest from the
// mapped image.
std::string ReadThroughProblem(const std::vector<ElfW(Phdr)>& segments, std::size_t index)
{
    const ElfW(Phdr)& segment = segments[index];
    const std::string name = ReadThroughName(segment.p_type) + (" " + std::to_string(index));
    // Of a TLS segment, only the initial image is read; the rest of its
    // memory is zero-filled for each thread.
    if (segment.p_type == PT_TLS && segment.p_filesz > segment.p_memsz)
        return MoreInFileThanInMemory(name, segment);
    const uint64_t size = segment.p_type == PT_TLS ? segment.p_filesz : std::max(segment.p_filesz, segment.p_memsz);
    // The dynamic section and the unwinder's index are read from their
    // address whatever size the header gives; the others, by their size.
    if (size == 0) {
        if (segment.p_type == PT_DYNAMIC || segment.p_type == PT_GNU_EH_FRAME)
            return Malformed(name + " is empty");
        return "";
    }
    const std::size_t i = LoadHolding(segments, segment.p_vaddr, size);
    if (i != segments.size()) {
        const ElfW(Phdr)& load = segments[i];
        const uint64_t into = segment.p_vaddr - load.p_vaddr;
        if (segment.p_offset != load.p_offset + into)
            return Malformed(name + ", at address " + Address(segment.p_vaddr) + ", is at byte " +
                             std::to_string(segment.p_offset) + " of the file, but loadable segment " +
                             std::to_string(i) + " has that address at byte " + std::to_string(load.p_offset + into));
        const std::string at = name + ", at address " + Address(segment.p_vaddr);
        std::string problem = UnreadableProblem(segments, i, at + ", lies");
        // A dynamic section marked writable is one the loader relocates in
        // place, writing addresses into it; one that is not, it leaves as it
        // is (as the linkers' -z rodynamic asks).
        if (problem.empty() && segment.p_type == PT_DYNAMIC && (segment.p_flags & PF_W) != 0 &&
            (load.p_flags & PF_W) == 0)
            problem = Malformed(at + ", is marked writable but lies in loadable segment " + std::to_string(i) +
                                ", which is not writable");
        return problem;
    }
    return Malformed(name + ", " + std::to_string(size) + " bytes at address " + Address(segment.p_vaddr) +
                     ", lies outside the file-backed bytes of every loadable segment");
}

// The largest TLS segment, and alignment, a plug-in may ask for. For every
// thread that touches a module's thread-local data the loader allocates its
// block: p_memsz bytes, plus p_align of padding where malloc does not align
// that far. It copies the initial image in and clears the rest, so all of it
// is memory in use, and when the allocation fails it reports no error but
// ends the program ("cannot allocate memory for thread-local data: ABORT",
// status 127). Among the libraries under /usr/lib the largest blocks are the
// sanitizer runtimes' (libtsan's, 767 KiB), aligned to at most 64 bytes, a
// cache line; a buffer aligned to a page asks for 4 KiB (64 KiB on some
// CPUs). 256 MiB is some 340 times the largest block, yet one a machine that
// runs this program can give a thread: past it, a block that cannot be had
// is likelier than a plug-in that needs it. 1 MiB of alignment is 16 times
// the largest page, and its padding small next to that.
constexpr uint64_t kMostTlsSize = uint64_t{1} << 28;
constexpr uint64_t kMostTlsAlignment = uint64_t{1} << 20;

// The most program headers a plug-in may have. The loader keeps its own
// tables of them on the stack, some 112 bytes each (a copy of the table
// where the bytes it reads first, the ELF header and a few program headers,
// do not hold it, and one entry for each in its list of segments to map),
// and a stack too small for them ends the program with SIGSEGV: 65,535
// headers need some 7 MiB. The system's libraries have at most 14. As
// measured, wherever the kernel's randomisation places the stack, this
// program loads the plug-in as built and prints a row with 24 KiB of stack
// (ulimit -s 24), and a copy of it with 1,024 headers (some 112 KiB of
// tables) with 132 KiB; under 120 KiB the copy ends with SIGSEGV every time.
// The usual default of 8 MiB holds that many times over.
constexpr unsigned kMostProgramHeaders = 1024;

// Each structure of an ELF file lies on its natural boundary, and the program
// headers are read where they lie: the loader gives the table it finds in the
// image (at the program header segment's address, or else where a loadable
// segment maps its file offset) to the callers of dl_iterate_phdr, this
// program among them, which read the headers in place. A misaligned one is
// undefined behaviour to read, and on some CPUs a fault.
constexpr uint64_t kProgramHeaderAlignment = alignof(ElfW(Phdr));

// What is wrong with the size and alignment of the TLS segment
// `segments[index]`, which the loader ignores when it has no memory.
std::string TlsProblem(const ElfW(Phdr)& segment, std::size_t index)
{
    if (segment.p_memsz == 0)
        return "";
    const std::string name = "TLS segment " + std::to_string(index);
    // Unaligned is 1. The standard lets 0 say so too, but the loader takes
    // the alignment as it is and divides by it when it places the block in
    // the static TLS area (for a module with initial-exec accesses): SIGFPE.
    // Linkers write at least 1.
    const uint64_t align = segment.p_align;
    if (align == 0 || (align & (align - 1)) != 0)
        return Malformed(name + " is aligned to " + std::to_string(align) + " bytes, not a power of two");
    // The loader rounds the block up to its alignment, then adds up to the
    // alignment again: the offset of the first byte within it, or padding.
    uint64_t rounded = 0;
    uint64_t padded = 0;
    if (!EndOf(segment.p_memsz, align - 1, rounded) || !EndOf(rounded & ~(align - 1), align, padded))
        return Malformed(name + ", " + std::to_string(segment.p_memsz) + " bytes aligned to " +
                         std::to_string(align) + ", wraps past the largest size when rounded up and padded to its "
                                                 "alignment");
    if (segment.p_memsz > kMostTlsSize)
        return Malformed(name + " has " + std::to_string(segment.p_memsz) + " bytes in memory, more than the " +
                         std::to_string(kMostTlsSize) + " a thread's TLS block may have");
    if (align > kMostTlsAlignment)
        return Malformed(name + " is aligned to " + std::to_string(align) + " bytes, more than the " +
                         std::to_string(kMostTlsAlignment) + " a TLS block may ask");
    return "";
}

// Which loadable segment the loader takes the program header table from
// when no program header segment says where it is: the first whose pages
// mapped from the file hold its bytes (whole pages, as the loader maps
// them). segments.size() when none does: the loader then keeps a copy of
// its own.
std::size_t ProgramHeaderHolder(const std::vector<ElfW(Phdr)>& segments, const ElfW(Ehdr)& header)
{
    const uint64_t pageSize = PageSize();
    const uint64_t tableEnd = header.e_phoff + uint64_t{header.e_phnum} * sizeof(ElfW(Phdr));
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const ElfW(Phdr)& load = segments[i];
        if (load.p_type != PT_LOAD)
            continue;
        // The checks of the loadable segments keep these sums from
        // wrapping, and the offset and address agree modulo the page.
        const uint64_t mapOffset = load.p_offset - load.p_offset % pageSize;
        const uint64_t mapped = load.p_vaddr % pageSize + load.p_filesz;
        const uint64_t pages =
            mapped > UINT64_MAX - pageSize ? UINT64_MAX : (mapped + pageSize - 1) / pageSize * pageSize;
        if (mapOffset <= header.e_phoff && tableEnd - mapOffset <= pages)
            return i;
    }
    return segments.size();
}

// What is wrong with the headers other than the loadable segments: one
// dynamic segment; the bytes read through the others inside the loadable
// segments' file-backed bytes, in readable ones; the program header table
// readable where the loader takes it from; the program header segment
// naming the table itself; a TLS segment's size and alignment; the part made
// read-only after relocation inside their memory and off their code.
std::string OtherHeaderProblem(const std::vector<ElfW(Phdr)>& segments, const ElfW(Ehdr)& header)
{
    std::size_t dynamic = segments.size();
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (segments[i].p_type != PT_DYNAMIC)
            continue;
        if (dynamic != segments.size())
            return Malformed("dynamic segments " + std::to_string(dynamic) + " and " + std::to_string(i) +
                             ": a shared object has one");
        dynamic = i;
    }
    if (dynamic == segments.size())
        return Malformed("no dynamic segment");

    // The loadable segments ascend by address without overlapping: their
    // memory spans from the start of the first to the end of the last.
    bool first = true;
    uint64_t low = 0;
    uint64_t high = 0;
    for (const ElfW(Phdr)& segment : segments) {
        if (segment.p_type == PT_LOAD) {
            low = first ? segment.p_vaddr : low;
            high = segment.p_vaddr + segment.p_memsz;
            first = false;
        }
    }
    const uint64_t tableSize = uint64_t{header.e_phnum} * sizeof(ElfW(Phdr));
    bool tableSegment = false;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const ElfW(Phdr)& segment = segments[i];
        if (segment.p_type == PT_GNU_RELRO) {
            uint64_t end = 0;
            if (segment.p_vaddr < low || !EndOf(segment.p_vaddr, segment.p_memsz, end) || end > high)
                return Malformed("GNU_RELRO segment " + std::to_string(i) + ", " + std::to_string(segment.p_memsz) +
                                 " bytes at address " + Address(segment.p_vaddr) +
                                 ", reaches outside the memory of the loadable segments, " + Address(low) + " to " +
                                 Address(high));
            // Once it has relocated the image, the loader makes the pages
            // from the one GNU_RELRO starts on to the one it ends on, that
            // one left out, readable and nothing more: writable ones lose
            // write access, as they are meant to, but executable ones lose
            // execute access, and code there ends the program with SIGSEGV
            // when it is called. Pages that were only readable stay as they
            // were.
            const uint64_t pageSize = PageSize();
            const uint64_t from = segment.p_vaddr / pageSize;
            const uint64_t to = end / pageSize;
            for (std::size_t j = 0; j < segments.size(); ++j) {
                const ElfW(Phdr)& load = segments[j];
                if (load.p_type == PT_LOAD && (load.p_flags & PF_X) != 0 && FirstPage(load, pageSize) < to &&
                    LastPage(load, pageSize) >= from)
                    return Malformed("GNU_RELRO segment " + std::to_string(i) + ", which makes " +
                                     Address(from * pageSize) + " to " + Address(to * pageSize) +
                                     " read-only, covers loadable segment " + std::to_string(j) +
                                     ", which is executable");
            }
            continue;
        }
        if (ReadThroughName(segment.p_type) == nullptr)
            continue;
        if (segment.p_type == PT_PHDR && segment.p_vaddr % kProgramHeaderAlignment != 0)
            return Malformed("program header segment " + std::to_string(i) + ", at address " +
                             Address(segment.p_vaddr) + ", is not aligned to " +
                             std::to_string(kProgramHeaderAlignment) + " bytes");
        if (segment.p_type == PT_PHDR && (segment.p_offset != header.e_phoff || segment.p_filesz != tableSize))
            return Malformed("program header segment " + std::to_string(i) + ", " +
                             std::to_string(segment.p_filesz) + " bytes at byte " + std::to_string(segment.p_offset) +
                             ", is not the program header table, " + std::to_string(tableSize) + " bytes at byte " +
                             std::to_string(header.e_phoff));
        tableSegment = tableSegment || segment.p_type == PT_PHDR;
        std::string problem = segment.p_type == PT_TLS ? TlsProblem(segment, i) : "";
        if (problem.empty())
            problem = ReadThroughProblem(segments, i);
        if (!problem.empty())
            return problem;
    }
    // Without a program header segment, the loader finds the table in the
    // pages it maps.
    const std::size_t holder = tableSegment ? segments.size() : ProgramHeaderHolder(segments, header);
    if (holder != segments.size())
        return UnreadableProblem(segments, holder,
                                 "its " + std::to_string(header.e_phnum) + " program headers, at byte " +
                                     std::to_string(header.e_phoff) + ", lie");
    return "";
}

} // namespace

std::string ElfLoadProblem(int fd, uint64_t fileSize)
{
    const ElfW(Ehdr)& self = __ehdr_start;

    unsigned char ident[EI_NIDENT];
    switch (ReadAt(fd, 0, ident, sizeof ident)) {
    case Read::Failed: return CannotRead("its ELF header");
    case Read::Short: return "not an ELF file";
    case Read::Whole: break;
    }
    if (std::memcmp(ident, ELFMAG, SELFMAG) != 0)
        return "not an ELF file";
    if (ident[EI_CLASS] != self.e_ident[EI_CLASS])
        return std::string("a ") + ClassName(ident[EI_CLASS]) + " ELF file; this program is " +
               ClassName(self.e_ident[EI_CLASS]);
    if (ident[EI_DATA] != self.e_ident[EI_DATA])
        return std::string("a ") + ByteOrderName(ident[EI_DATA]) + " ELF file; this machine is " +
               ByteOrderName(self.e_ident[EI_DATA]);

    ElfW(Ehdr) header;
    switch (ReadAt(fd, 0, &header, sizeof header)) {
    case Read::Failed: return CannotRead("its ELF header");
    case Read::Short: return CutShort("the fields of its ELF header", sizeof header, fileSize);
    case Read::Whole: break;
    }
    if (header.e_machine != self.e_machine)
        return "built for " + MachineName(header.e_machine) + "; this machine is " + MachineName(self.e_machine);
    if (header.e_type != ET_DYN)
        return std::string(TypeName(header.e_type)) + ", not a shared object";
    if (header.e_phentsize != sizeof(ElfW(Phdr)))
        return Malformed("program headers of " + std::to_string(header.e_phentsize) + " bytes, not " +
                         std::to_string(sizeof(ElfW(Phdr))));
    if (header.e_phnum > kMostProgramHeaders)
        return Malformed("its " + std::to_string(header.e_phnum) + " program headers are more than the " +
                         std::to_string(kMostProgramHeaders) + " a shared object may have");

    if (header.e_phoff % kProgramHeaderAlignment != 0)
        return Malformed("its " + std::to_string(header.e_phnum) + " program headers at byte " +
                         std::to_string(header.e_phoff) + " are not aligned to " +
                         std::to_string(kProgramHeaderAlignment) + " bytes");
    const uint64_t tableSize = uint64_t{header.e_phnum} * sizeof(ElfW(Phdr));
    uint64_t headersEnd = 0;
    if (!EndOf(header.e_phoff, tableSize, headersEnd))
        return Malformed("its " + std::to_string(header.e_phnum) + " program headers at byte " +
                         std::to_string(header.e_phoff) + " end beyond the largest file offset");
    if (headersEnd > fileSize)
        return CutShort("its program headers", headersEnd, fileSize);
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    switch (ReadAt(fd, header.e_phoff, segments.data(), tableSize)) {
    case Read::Failed: return CannotRead("its program headers");
    case Read::Short: return CutShort("its program headers", headersEnd, fileSize);
    case Read::Whole: break;
    }

    uint64_t loadEnd = 0;
    std::string problem = LoadableSegmentProblem(segments, loadEnd);
    if (problem.empty())
        problem = OtherHeaderProblem(segments, header);
    if (!problem.empty())
        return problem;
    if (loadEnd > fileSize)
        return CutShort("its loadable segments", loadEnd, fileSize);
    return "";
}

namespace {

// The dynamic symbol table of a shared object, read from its file at the
// addresses its dynamic section gives, as the loader reads it from memory.
class DynamicSymbols
{
public:
    explicit DynamicSymbols(int fd) : fd_(fd) {}

    // Reads the program headers and the dynamic section: Short when they
    // name no symbol table, or one outside the file.
    Read Open()
    {
        ElfW(Ehdr) header;
        Read read = ReadAt(fd_, 0, &header, sizeof header);
        if (read != Read::Whole || header.e_phentsize != sizeof(ElfW(Phdr)))
            return read == Read::Whole ? Read::Short : read;
        segments_.resize(header.e_phnum);
        read = ReadAt(fd_, header.e_phoff, segments_.data(), segments_.size() * sizeof(ElfW(Phdr)));
        if (read != Read::Whole)
            return read;
        for (const ElfW(Phdr)& segment : segments_) {
            if (segment.p_type != PT_DYNAMIC)
                continue;
            for (uint64_t at = 0; at + sizeof(ElfW(Dyn)) <= segment.p_filesz; at += sizeof(ElfW(Dyn))) {
                ElfW(Dyn) entry;
                read = ReadAt(fd_, segment.p_offset + at, &entry, sizeof entry);
                if (read != Read::Whole)
                    return read;
                if (entry.d_tag == DT_NULL)
                    break;
                switch (entry.d_tag) {
                case DT_SYMTAB: symbols_ = entry.d_un.d_ptr; break;
                case DT_STRTAB: strings_ = entry.d_un.d_ptr; break;
                case DT_STRSZ: stringsSize_ = entry.d_un.d_val; break;
                case DT_GNU_HASH: gnuHash_ = entry.d_un.d_ptr; break;
                case DT_HASH: hash_ = entry.d_un.d_ptr; break;
                default: break;
                }
            }
            break;
        }
        return symbols_ != 0 && strings_ != 0 && (gnuHash_ != 0 || hash_ != 0) ? Read::Whole : Read::Short;
    }

    // Looks `name` up by the GNU hash table where there is one (the one the
    // loader prefers), or else by the System V one. Whole when found.
    Read Find(const char* name)
    {
        return gnuHash_ != 0 ? FindByGnuHash(name) : FindByHash(name);
    }

private:
    // `size` bytes at `address` in memory, from the file.
    Read At(uint64_t address, void* into, std::size_t size)
    {
        const std::size_t load = LoadHolding(segments_, address, size);
        if (load == segments_.size())
            return Read::Short;
        return ReadAt(fd_, segments_[load].p_offset + (address - segments_[load].p_vaddr), into, size);
    }

    Read Word(uint64_t address, uint32_t& word) { return At(address, &word, sizeof word); }

    // Whether symbol `index` is `name`, defined here and seen by other
    // objects: global, weak or unique.
    Read Is(uint64_t index, const char* name, bool& is)
    {
        is = false;
        ElfW(Sym) symbol;
        const Read read = At(symbols_ + index * sizeof symbol, &symbol, sizeof symbol);
        if (read != Read::Whole)
            return read;
        // The loader's own test: a definition, of one of the bindings other
        // objects see (the two classes pack the field alike).
        const unsigned binding = ELF64_ST_BIND(symbol.st_info);
        if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE))
            return Read::Whole;
        const std::size_t size = std::strlen(name) + 1;
        if (symbol.st_name >= stringsSize_ || size > stringsSize_ - symbol.st_name)
            return Read::Whole;
        // Compared a piece at a time, so that a lookup allocates the same
        // whichever names it meets on the way.
        char piece[64];
        for (std::size_t at = 0; at < size; at += sizeof piece) {
            const std::size_t n = std::min(sizeof piece, size - at);
            const Read named = At(strings_ + symbol.st_name + at, piece, n);
            if (named != Read::Whole || std::memcmp(piece, name + at, n) != 0)
                return named == Read::Failed ? named : Read::Whole;
        }
        is = true;
        return Read::Whole;
    }

    // The chain of the name's bucket holds the hashes of its symbols, the
    // last one's low bit set.
    Read FindByGnuHash(const char* name)
    {
        uint32_t hash = 5381;
        for (const char* c = name; *c != '\0'; ++c)
            hash = hash * 33 + static_cast<unsigned char>(*c);
        uint32_t head[4];  // buckets, the first symbol hashed, bloom filter words, its shift
        Read read = At(gnuHash_, head, sizeof head);
        if (read != Read::Whole || head[0] == 0)
            return read == Read::Failed ? read : Read::Short;
        const uint64_t buckets = gnuHash_ + sizeof head + uint64_t{head[2]} * sizeof(ElfW(Addr));
        const uint64_t chains = buckets + uint64_t{head[0]} * 4;
        uint32_t index = 0;
        read = Word(buckets + uint64_t{hash % head[0]} * 4, index);
        if (read != Read::Whole || index < head[1])
            return read == Read::Failed ? read : Read::Short;
        for (uint64_t i = index;; ++i) {
            uint32_t chained = 0;
            read = Word(chains + (i - head[1]) * 4, chained);
            if (read != Read::Whole)
                return read;
            bool found = false;
            if ((chained | 1) == (hash | 1) && (read = Is(i, name, found)) != Read::Whole)
                return read;
            if (found)
                return Read::Whole;
            if ((chained & 1) != 0)
                return Read::Short;
        }
    }

    Read FindByHash(const char* name)
    {
        uint32_t hash = 0;
        for (const char* c = name; *c != '\0'; ++c) {
            hash = (hash << 4) + static_cast<unsigned char>(*c);
            hash ^= (hash >> 24) & 0xf0;
            hash &= 0x0fffffff;
        }
        uint32_t head[2];  // buckets, chain entries (one a symbol)
        Read read = At(hash_, head, sizeof head);
        if (read != Read::Whole || head[0] == 0)
            return read == Read::Failed ? read : Read::Short;
        uint32_t index = 0;
        read = Word(hash_ + sizeof head + uint64_t{hash % head[0]} * 4, index);
        // A chain longer than the table loops.
        for (uint32_t steps = 0; read == Read::Whole && index != STN_UNDEF && steps < head[1]; ++steps) {
            bool found = false;
            if ((read = Is(index, name, found)) != Read::Whole || found)
                return read;
            read = Word(hash_ + sizeof head + (uint64_t{head[0]} + index) * 4, index);
        }
        return read == Read::Failed ? read : Read::Short;
    }

    const int fd_;
    std::vector<ElfW(Phdr)> segments_;
    uint64_t symbols_ = 0;
    uint64_t strings_ = 0;
    uint64_t stringsSize_ = 0;
    uint64_t gnuHash_ = 0;
    uint64_t hash_ = 0;
};

} // namespace

ElfDefinition ElfDefines(int fd, const char* name)
{
    DynamicSymbols symbols(fd);
    Read read = symbols.Open();
    if (read == Read::Whole)
        read = symbols.Find(name);
    switch (read) {
    case Read::Whole: return ElfDefinition::kDefined;
    case Read::Short: return ElfDefinition::kNotDefined;
    case Read::Failed: break;
    }
    return ElfDefinition::kUnreadable;
}

#else

std::string ElfLoadProblem(int, uint64_t)
{
    return "";
}

ElfDefinition ElfDefines(int, const char*)
{
    return ElfDefinition::kDefined;
}

#endif

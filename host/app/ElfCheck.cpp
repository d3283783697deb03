/*
 * Judges a candidate plug-in from its ELF headers alone, comparing them with this program's own
 * header at __ehdr_start. ElfLoadProblem opens the file read-only and hands the descriptor to
 * Check, which reads through ReadAt and returns the first problem as text, or an empty string. The
 * name functions only turn header numbers into words for those messages. The checks run in a fixed
 * order: magic, class and byte order from e_ident, then machine, type and program-header entry
 * size, then the program headers and the end of the furthest loadable segment.
 */
#include "host/app/ElfCheck.h"

#if defined(__ELF__)

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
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
    // Linear search of the table; a machine missing from it still gets its number.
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
    // ET_DYN is not listed because Check only calls this when the type is not ET_DYN.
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

// Reads `size` bytes at `offset`; false when the file ends first or a read fails.
bool ReadAt(int fd, uint64_t offset, void* into, std::size_t size)
{
    auto* out = static_cast<char*>(into);
    while (size > 0) {
        // pread leaves the file offset alone; a short read loops for the rest, and EINTR retries.
        const ssize_t n = pread(fd, out, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero bytes means the file ended before `size` bytes arrived.
        if (n <= 0)
            return false;
        out += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string CutShort(const char* what, uint64_t end, uint64_t fileSize)
{
    return "the file is cut short: it has " + std::to_string(fileSize) + " bytes, but " + what + " end at byte " +
           std::to_string(end);
}

std::string Check(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return std::strerror(errno);
    const auto fileSize = static_cast<uint64_t>(st.st_size);
    const ElfW(Ehdr)& self = __ehdr_start;

    unsigned char ident[EI_NIDENT];
    // Only e_ident has the same layout for 32- and 64-bit files, so class and byte order must
    // match before the rest is read as this program's ElfW(Ehdr), whose fields are read in host
    // byte order.
    if (fileSize < sizeof ident || !ReadAt(fd, 0, ident, sizeof ident) ||
        std::memcmp(ident, ELFMAG, SELFMAG) != 0)
        return "not an ELF file";
    if (ident[EI_CLASS] != self.e_ident[EI_CLASS])
        return std::string("a ") + ClassName(ident[EI_CLASS]) + " ELF file; this program is " +
               ClassName(self.e_ident[EI_CLASS]);
    if (ident[EI_DATA] != self.e_ident[EI_DATA])
        return std::string("a ") + ByteOrderName(ident[EI_DATA]) + " ELF file; this machine is " +
               ByteOrderName(self.e_ident[EI_DATA]);

    ElfW(Ehdr) header;
    if (!ReadAt(fd, 0, &header, sizeof header))
        return CutShort("the fields of its ELF header", sizeof header, fileSize);
    if (header.e_machine != self.e_machine)
        return "built for " + MachineName(header.e_machine) + "; this machine is " + MachineName(self.e_machine);
    if (header.e_type != ET_DYN)
        return std::string(TypeName(header.e_type)) + ", not a shared object";
    // The program headers are read straight into ElfW(Phdr) values, which needs the on-disk entry
    // size to match.
    if (header.e_phentsize != sizeof(ElfW(Phdr)))
        return "a malformed ELF file: program headers of " + std::to_string(header.e_phentsize) + " bytes, not " +
               std::to_string(sizeof(ElfW(Phdr)));

    // The product is taken in 64 bits: on a 64-bit build, 65535 headers of 56 bytes come to
    // 3,669,960 bytes.
    const uint64_t headersEnd = uint64_t{header.e_phoff} + uint64_t{header.e_phnum} * sizeof(ElfW(Phdr));
    // With e_phnum zero the vector is empty, the zero-byte read succeeds and loadEnd stays 0.
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    if (headersEnd > fileSize || !ReadAt(fd, header.e_phoff, segments.data(), segments.size() * sizeof(ElfW(Phdr))))
        return CutShort("its program headers", headersEnd, fileSize);
    uint64_t loadEnd = 0;
    for (const ElfW(Phdr)& segment : segments) {
        if (segment.p_type != PT_LOAD)
            continue;
        // Both fit in 64 bits; their sum is kept from wrapping.
        const uint64_t offset = segment.p_offset;
        const uint64_t size = segment.p_filesz;
        // An end that would wrap is held at UINT64_MAX, which exceeds any file size and so reports
        // the file as cut short.
        const uint64_t end = offset > UINT64_MAX - size ? UINT64_MAX : offset + size;
        if (end > loadEnd)
            loadEnd = end;
    }
    // Only p_filesz counts; the part of a segment beyond it is zero-filled memory, not bytes of
    // the file.
    if (loadEnd > fileSize)
        return CutShort("its loadable segments", loadEnd, fileSize);
    return "";
}

} // namespace

std::string ElfLoadProblem(const std::string& path)
{
    // The descriptor is closed on every path once open succeeds.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    std::string problem = Check(fd);
    close(fd);
    return problem;
}

#else

// Without ELF, every file passes, and the dynamic loader's own check is the only one.
std::string ElfLoadProblem(const std::string&)
{
    return "";
}

#endif

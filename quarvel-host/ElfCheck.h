// Whether a file can be a plug-in of this program, judged from its ELF
// headers before the dynamic loader maps it: the loader would report a
// library built for another CPU as a missing file, and one whose segments lie
// past the end of the file (a copy cut short) ends the program with SIGBUS
// when they are touched, as a header that points outside the image, or into
// a segment mapped unreadable, code left without execute access, a segment
// the loader writes but maps read-only, or more headers than its stack holds
// end it with SIGSEGV, and a TLS segment whose block cannot be allocated,
// with the loader's own abort. ELF systems only; elsewhere nothing is
// checked.
#pragma once

#include <cstdint>
#include <string>

// What keeps the open file `fd`, of `fileSize` bytes, from being loaded as a
// shared object of this program: a failed read, not an ELF file, another
// class (32/64-bit), byte order or CPU, not a shared object, no code (no
// loadable segment executable, PF_X), malformed, or cut short. Empty when the
// headers are sound. Malformed is judged by the program headers the loader
// and the unwinder read: more than 1,024 of them; the table at a file offset,
// or a program header segment at an address, that is not a multiple of a
// program header's alignment; offsets and sizes that wrap; loadable segments
// that do not ascend by address, that overlap or share a page of memory (an
// empty one that starts on a page maps none), whose offset and address
// disagree modulo the page (or their alignment, a power of two), or with more
// bytes in the file than in memory; not exactly one dynamic segment, or one
// marked writable (PF_W) in a loadable segment that is not; the bytes read
// through the dynamic, note, interpreter, program header, TLS (its initial
// image), GNU_EH_FRAME and GNU_PROPERTY headers outside the file-backed bytes
// of a loadable segment, at another place in the file than in memory, or in a
// loadable segment that is not readable (PF_R); the program header table,
// where no program header segment places it, in an unreadable loadable
// segment whose pages hold it; a TLS segment whose alignment is not a power
// of two (0 is not), whose size wraps when rounded up and padded to its
// alignment, or larger than 256 MiB or aligned to more than 1 MiB; GNU_RELRO
// outside the loadable segments' memory, or over a page of one that is
// executable (PF_X). What those bytes hold (the dynamic section, the
// relocations, the code) is not judged, nor whether the flags and sizes fit
// what the code and relocations need: code in a segment not marked
// executable, relocated data in one not writable, a segment cut shorter than
// its contents all pass. The headers are read with pread; nothing is mapped.
std::string ElfLoadProblem(int fd, uint64_t fileSize);

// Whether the shared object open as `fd`, whose headers ElfLoadProblem
// passed, defines `name` itself: a symbol of its dynamic symbol table, found
// through its hash table as the loader finds it, that is defined there (not
// a reference to another object's) and that other objects see (global, weak
// or unique; the linkers leave hidden ones out of the table). kNotDefined
// too where the file has no such table, or its table lies outside the file;
// kUnreadable (errno set) when a read fails. Elsewhere than on ELF systems:
// kDefined.
enum class ElfDefinition
{
    kDefined,
    kNotDefined,
    kUnreadable,
};
ElfDefinition ElfDefines(int fd, const char* name);

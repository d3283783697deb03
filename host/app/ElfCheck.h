// Whether a file can be a plug-in of this program, judged from its ELF
// headers before the dynamic loader maps it: the loader would report a
// library built for another CPU as a missing file, and one whose segments lie
// past the end of the file (a copy cut short) ends the program with SIGBUS
// when they are touched. ELF systems only; elsewhere nothing is checked.
#pragma once

#include <string>

// What keeps the file at `path` from being loaded as a shared object of this
// program: not an ELF file, another class (32/64-bit), byte order or CPU,
// not a shared object, or cut short. Empty when the headers are sound. The
// headers are read with pread; nothing is mapped.
std::string ElfLoadProblem(const std::string& path);

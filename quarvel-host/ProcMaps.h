// What /proc/self/maps says of this process's mappings: which file is mapped
// at an address, and whether that is a given open file.
#pragma once

// Where a mapping of this process comes from, as /proc/self/maps gives it:
// the device and inode of the file mapped (inode 0 for none).
struct MappedFile
{
    char device[32] = "";
    unsigned long long inode = 0;
};

// The file mapped at `address` in this process. Allocates nothing. False,
// with errno set, when /proc/self/maps cannot be read; true with inode 0
// when nothing, or nothing from a file, is mapped there.
bool FileMappedAt(const void* address, MappedFile& file) noexcept;

enum class Identity { Same, Other, Unknown };

// Whether what is mapped at `address` comes from the open file `fd`. The
// kernel names a file in /proc/self/maps by the device and inode it maps,
// which on an overlay file system are not those fstat gives: so a page of
// `fd` is mapped here too, and the two lines compared. Unknown, with errno
// set, when that cannot be told.
Identity MappedFrom(int fd, const void* address) noexcept;

/*
 * Finds which file backs an address by scanning /proc/self/maps with fixed buffers and bare read
 * calls, so nothing is allocated. MappedFrom maps a page of a descriptor and looks up both that
 * page and the given address. It then compares the device and inode that the kernel reports for
 * each.
 */
#include "quarvel-host/ProcMaps.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Reads one line of /proc/self/maps ("start-end perms offset device inode
// path"): true, with `file` filled in, when its range holds `address`.
bool LineHolds(const char* line, uintptr_t address, MappedFile& file)
{
    char* end = nullptr;
    // A line that does not parse as "start-end" leaves end short of '-' and is passed over.
    const unsigned long long start = std::strtoull(line, &end, 16);
    if (*end != '-')
        return false;
    const unsigned long long stop = std::strtoull(end + 1, &end, 16);
    // The end is exclusive: "7f00-7f10" holds 0x7f00 through 0x7f0f.
    if (address < start || address >= stop)
        return false;
    // perms, offset, then the device and the inode.
    const char* p = end;
    // Skips the perms and offset fields.
    for (int field = 0; field < 2; ++field) {
        while (*p == ' ')
            ++p;
        while (*p != ' ' && *p != '\0')
            ++p;
    }
    while (*p == ' ')
        ++p;
    std::size_t n = 0;
    // The device is cut to 31 bytes so the terminator fits; strtoull then skips the spaces before
    // the inode, which is 0 for an anonymous mapping.
    while (p[n] != ' ' && p[n] != '\0' && n + 1 < sizeof file.device) {
        file.device[n] = p[n];
        ++n;
    }
    file.device[n] = '\0';
    file.inode = std::strtoull(p + n, nullptr, 10);
    return true;
}

} // namespace

bool FileMappedAt(const void* address, MappedFile& file) noexcept
{
    // Reset first, so a scan that finds nothing reports inode 0 and an empty device.
    file = MappedFile();
    const int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0)
        return false;
    struct Closer
    {
        ~Closer() { close(fd); }
        int fd;
    } closer{maps};
    // The fields wanted come first on each line; the rest of a long line is skipped.
    char line[256];
    std::size_t length = 0;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(maps, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        // End of file with no matching line counts as success, with file still reset.
        if (got == 0)
            return true;
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[i] != '\n') {
                // Bytes past 255 on a line are dropped, keeping one byte for the terminator; only
                // the leading fields matter.
                if (length + 1 < sizeof line)
                    line[length++] = buffer[i];
                continue;
            }
            line[length] = '\0';
            length = 0;
            if (LineHolds(line, reinterpret_cast<uintptr_t>(address), file))
                return true;
        }
    }
}

Identity MappedFrom(int fd, const void* address) noexcept
{
    const long pageSize = sysconf(_SC_PAGESIZE);
    void* page = mmap(nullptr, static_cast<std::size_t>(pageSize), PROT_READ, MAP_PRIVATE, fd, 0);
    if (page == MAP_FAILED)
        return Identity::Unknown;
    MappedFile checked;
    const bool read = FileMappedAt(page, checked);
    // Saved before munmap, so a failed first lookup still reports its own errno.
    const int error = errno;
    munmap(page, static_cast<std::size_t>(pageSize));
    MappedFile loaded;
    if (!read || !FileMappedAt(address, loaded)) {
        errno = read ? errno : error;
        return Identity::Unknown;
    }
    // Inode 0 means no file was found; without this check, two unfound lookups would compare as
    // Same.
    const bool same = checked.inode != 0 && checked.inode == loaded.inode &&
                      std::strcmp(checked.device, loaded.device) == 0;
    return same ? Identity::Same : Identity::Other;
}


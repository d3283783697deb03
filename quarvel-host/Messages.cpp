#include "quarvel-host/Messages.h"

#include <unistd.h>

#include <cerrno>

namespace {

// Puts the form `c` takes in a message at `out` (room for four bytes); the
// end.
char* PutShown(char* out, unsigned char c)
{
    static const char kDigits[] = "0123456789abcdef";
    if (c >= 0x20 && c != 0x7F) {
        *out++ = static_cast<char>(c);
    } else if (c == '\n') {
        *out++ = '\\';
        *out++ = 'n';
    } else if (c == '\t') {
        *out++ = '\\';
        *out++ = 't';
    } else {
        *out++ = '\\';
        *out++ = 'x';
        *out++ = kDigits[c >> 4];
        *out++ = kDigits[c & 0xF];
    }
    return out;
}

void WriteAll(const char* bytes, std::size_t size) noexcept
{
    while (size > 0) {
        const ssize_t n = write(STDERR_FILENO, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;  // nowhere left to say it
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

} // namespace

void WriteMessage(std::initializer_list<const char*> parts) noexcept
{
    const int savedErrno = errno;
    char line[512];
    std::size_t used = 0;
    const auto put = [&](const char* text, bool escape) {
        for (; *text != '\0'; ++text) {
            if (used + 4 > sizeof line) {
                WriteAll(line, used);
                used = 0;
            }
            if (escape)
                used = static_cast<std::size_t>(PutShown(line + used, static_cast<unsigned char>(*text)) - line);
            else
                line[used++] = *text;
        }
    };
    put("quarvel-host: ", false);
    for (const char* part : parts) {
        if (part != nullptr)
            put(part, true);
    }
    put("\n", false);
    WriteAll(line, used);
    errno = savedErrno;
}

void ReportError(const char* message) noexcept
{
    WriteMessage({message});
}

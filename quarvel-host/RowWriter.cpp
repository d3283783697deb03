#include "quarvel-host/RowWriter.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/WideString.h"
#include "quarvel-host/Escapes.h"
#include "utf8/Utf8.h"

namespace {

// The most bytes one character of a row takes: three escaped bytes, for a
// character ShownEscaped. This is also the most for a UTF-16 unit: a
// character of two units takes four bytes.
constexpr std::size_t kMaxShownBytes = 3 * kMaxByteEscape;

// "U+FFFFFFFF" "\t" char: the longest start of a row.
constexpr std::size_t kMaxRowStart = 10 + 1 + kMaxShownBytes;

// Writes `c` as a row shows it at `out` (room for kMaxShownBytes) and returns
// the end: a backslash doubled, a character ShownEscaped as escapes of its
// bytes, a value beyond U+10FFFF as U+FFFD, any other character in UTF-8.
// Every tab and line break in a row is then one of the row's own, and a
// backslash in its text always starts an escape.
char* PutShown(char* out, uint32_t c)
{
    if (c == '\\') {
        *out++ = '\\';
        *out++ = '\\';
        return out;
    }
    if (!ShownEscaped(c))
        return PutUtf8(out, c);
    char bytes[kMaxUtf8Bytes];
    const char* const end = PutUtf8Form(bytes, c);
    for (const char* b = bytes; b != end; ++b)
        out = PutByteEscape(out, static_cast<unsigned char>(*b));
    return out;
}

// Ranges of characters of one UTF-16 unit that hold nothing ShownEscaped, and
// where the marked letters, zhuyin and Han of every row lie: written in UTF-8
// straight away, without the tests of PutShown.
constexpr bool PlainBeyondAscii(uint32_t c)
{
    return (c >= 0xA0 && c < 0x2000) || (c >= 0x3000 && c < 0xD800);
}

constexpr bool NothingPlainIsShownEscaped()
{
    for (uint32_t c = 0x80; c < 0x10000; ++c) {
        if (PlainBeyondAscii(c) && ShownEscaped(c))
            return false;
    }
    return true;
}
static_assert(NothingPlainIsShownEscaped(), "PlainBeyondAscii takes in a character that must be escaped");

// "U+" and at least four upper-case hex digits.
char* PutCodePointName(char* out, uint32_t c)
{
    static const char kDigits[] = "0123456789ABCDEF";
    *out++ = 'U';
    *out++ = '+';
    int digits = 4;
    while (digits < 8 && (c >> (4 * digits)) != 0)
        ++digits;
    for (int d = digits - 1; d >= 0; --d)
        *out++ = kDigits[(c >> (4 * d)) & 0xF];
    return out;
}

void WaitUntilWritable(int fd)
{
    pollfd ready{fd, POLLOUT, 0};
    poll(&ready, 1, -1);
}

} // namespace

std::string CodePointName(uint32_t c)
{
    char name[2 + 8];
    return std::string(name, PutCodePointName(name, c));
}

RowWriter::RowWriter(int fd, std::size_t capacity)
    : fd_(fd), capacity_(std::max(capacity, kMaxRowStart + 1)), buffer_(new char[capacity_])
{
}

void RowWriter::Reserve(std::size_t size)
{
    if (capacity_ - used_ < size)
        FlushLocked();
}

bool RowWriter::Flush()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return FlushLocked();
}

void RowWriter::FlushForEnding() noexcept
{
    mutex_.lock();
    FlushLocked();
}

bool RowWriter::FlushLocked()
{
    std::size_t done = 0;
    while (error_ == 0 && done < used_) {
        const ssize_t n = ::write(fd_, buffer_.get() + done, used_ - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n == 0)
            error_ = EIO;
        else if (errno == EAGAIN || errno == EWOULDBLOCK)
            WaitUntilWritable(fd_);  // a descriptor someone else made non-blocking
        else if (errno != EINTR)
            error_ = errno;
    }
    // After a failure nothing more goes out: the buffer only keeps being emptied.
    used_ = 0;
    return error_ == 0;
}

void RowWriter::WriteText(const char* text, std::size_t size)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    while (size > 0) {
        Reserve(1);
        const std::size_t n = std::min(size, capacity_ - used_);
        std::memcpy(buffer_.get() + used_, text, n);
        used_ += n;
        text += n;
        size -= n;
    }
}

void RowWriter::PutField(const WideString& field)
{
    const char16_t* units = field.Units();
    const uint32_t length = field.Length();
    // The tab and the field at their longest.
    const std::size_t worst = 1 + kMaxShownBytes * static_cast<std::size_t>(length);
    if (worst <= capacity_) {
        Reserve(worst);
        char* out = buffer_.get() + used_;
        *out++ = '\t';
        for (uint32_t i = 0; i < length;) {
            const char16_t u = units[i];
            if (u >= 0x20 && u < 0x7F && u != '\\') {  // most of every row
                *out++ = static_cast<char>(u);
                ++i;
            } else if (PlainBeyondAscii(u)) {  // the rest of nearly every row
                out = PutUtf8Form(out, u);
                ++i;
            } else {
                out = PutShown(out, NextCodePoint(units, length, i));
            }
        }
        used_ = static_cast<std::size_t>(out - buffer_.get());
        return;
    }
    Reserve(1);
    buffer_[used_++] = '\t';
    for (uint32_t i = 0; i < length;) {
        Reserve(kMaxShownBytes);
        used_ = static_cast<std::size_t>(PutShown(buffer_.get() + used_, NextCodePoint(units, length, i)) -
                                         buffer_.get());
    }
}

void RowWriter::WriteRow(uint32_t codePoint, const WideString* fields, std::size_t fieldCount)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    Reserve(kMaxRowStart);
    char* out = PutCodePointName(buffer_.get() + used_, codePoint);
    *out++ = '\t';
    out = PutShown(out, codePoint);
    used_ = static_cast<std::size_t>(out - buffer_.get());
    for (std::size_t f = 0; f < fieldCount; ++f)
        PutField(fields[f]);
    Reserve(1);
    buffer_[used_++] = '\n';
}

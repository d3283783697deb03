/*
 * Decodes one input, an argument or a stream, in pieces of at most piece_ bytes, printing each
 * piece's code points as rows before the next is read. One decoder per input carries a character
 * split across pieces. Decode reuses one code-point buffer, skips a byte-order mark only at the
 * input's start, and records where decoding failed. Once the writer has failed, reading stops and
 * no error is recorded.
 */
#include "quarvel-host/InputPrinter.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "quarvel-host/RowPrinter.h"
#include "quarvel-host/RowWriter.h"
#include "quarvel-host/Utf8Stream.h"

namespace {

constexpr uint32_t kByteOrderMark = 0xFEFF;

} // namespace

// A piece of 0 becomes 1, so every loop advances.
InputPrinter::InputPrinter(RowPrinter& rows, const RowWriter& out, std::size_t piece)
    : rows_(rows), out_(out), piece_(piece > 0 ? piece : 1)
{
    codePoints_.reserve(piece_);
}

bool InputPrinter::PrintArgument(const Options::Text& text)
{
    Utf8StreamDecoder decoder;
    const std::string name = "argument " + std::to_string(text.position);
    const char* bytes = text.bytes;
    // When output fails mid-argument the loop stops early, and Finish then returns true.
    for (std::size_t left = std::strlen(bytes); left > 0 && !out_.Failed();) {
        const std::size_t n = left < piece_ ? left : piece_;
        if (!Decode(decoder, bytes, n, false, name))
            return false;
        bytes += n;
        left -= n;
    }
    return Finish(decoder, name);
}

bool InputPrinter::PrintStream(int fd, const char* name)
{
    Utf8StreamDecoder decoder;
    std::vector<char> buffer(piece_);
    bool atStart = true;
    while (!out_.Failed()) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A descriptor someone else made non-blocking.
            pollfd ready{fd, POLLIN, 0};
            // Waits without timeout until the descriptor is readable; the read is then retried.
            poll(&ready, 1, -1);
            continue;
        }
        if (n < 0) {
            error_ = std::string("cannot read ") + name + ": " + std::strerror(errno);
            return false;
        }
        if (n == 0)
            break;
        if (!Decode(decoder, buffer.data(), static_cast<std::size_t>(n), atStart, name))
            return false;
        // Stays true while pieces decode to nothing: with a 2-byte piece, the first two bytes of a
        // mark give no code point, so the next piece still skips it.
        atStart = atStart && codePoints_.empty();
    }
    return Finish(decoder, name);
}

// `atStart`: nothing has been decoded from this input yet, so a byte-order
// mark is skipped.
bool InputPrinter::Decode(Utf8StreamDecoder& decoder, const char* bytes, std::size_t size, bool atStart,
                          const std::string& name)
{
    codePoints_.clear();
    const bool ok = decoder.Feed(bytes, size, codePoints_);
    const std::size_t skip = atStart && !codePoints_.empty() && codePoints_[0] == kByteOrderMark ? 1 : 0;
    rows_.Print(codePoints_.data() + skip, codePoints_.size() - skip);
    // Rows before the bad byte are already printed when the error is recorded.
    if (!ok && !out_.Failed())
        Refuse(decoder, name);
    return ok;
}

bool InputPrinter::Finish(Utf8StreamDecoder& decoder, const std::string& name)
{
    // Once output has failed, a character left open at the end is not judged.
    if (out_.Failed() || decoder.Finish())
        return true;
    Refuse(decoder, name);
    return false;
}

void InputPrinter::Refuse(const Utf8StreamDecoder& decoder, const std::string& name)
{
    error_ = name + " is not valid UTF-8 at byte " + std::to_string(decoder.ErrorOffset()) + ": " + decoder.Error();
}

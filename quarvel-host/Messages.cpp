#include "quarvel-host/Messages.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "quarvel-host/Escapes.h"
#include "utf8/Utf8Decode.h"

namespace {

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

// One message line on its way to standard error, in a fixed buffer that is
// written out whenever the next shown unit (a byte, a character or the
// escapes of one) would not fit whole, so that no write ends inside one.
//
// The text is read as UTF-8 across calls of Put: the bytes of a character
// may come in two parts. Each byte is shown as \xHH (\n and \t short) when
// it is a control, a byte of a character that Steers, or a byte that is not
// part of a valid character: one that cannot start one, a lead byte whose
// character is cut short (its bytes so far are shown so, and the byte that
// cut it is read afresh), and so an overlong form, a surrogate or a value
// beyond U+10FFFF. Any other character passes as it is.
class MessageLine
{
public:
    // `text` as it is: ASCII of the program's own, with no controls but a
    // last line break.
    void PutPlain(const char* text)
    {
        for (; *text != '\0'; ++text) {
            Reserve(1);
            line_[used_++] = *text;
        }
    }

    void Put(const char* text)
    {
        for (; *text != '\0'; ++text)
            PutByte(static_cast<unsigned char>(*text));
    }

    // The text has ended: a character still open is cut short.
    void EndText()
    {
        if (reader_.InCharacter())
            ShowHeld(true);
    }

    void Write() { WriteAll(line_, used_); used_ = 0; }

private:
    void PutByte(unsigned char b)
    {
        switch (reader_.Put(b)) {
        case Utf8Reader::kMore:
            return;
        case Utf8Reader::kCharacter:
            ShowHeld(false);
            return;
        case Utf8Reader::kCannotStart:  // a continuation byte alone, 0xC0, 0xC1, 0xF5..0xFF
            ShowHeld(true);
            return;
        case Utf8Reader::kCannotContinue:
            ShowHeld(true);  // cut short; `b` starts afresh
            PutByte(b);
            return;
        }
    }

    // Shows the bytes held: escaped if `invalid`, if they are a control or
    // if their character Steers, as they are otherwise.
    void ShowHeld(bool invalid)
    {
        const unsigned char* held = reader_.Held();
        const unsigned count = reader_.HeldCount();
        if (!invalid) {
            const uint32_t c = reader_.CodePoint();
            invalid = ShownEscaped(c);
        }
        if (invalid) {
            ShowEscaped(held, count);
        } else {
            Reserve(count);
            for (unsigned k = 0; k < count; ++k)
                line_[used_++] = static_cast<char>(held[k]);
        }
    }

    void ShowEscaped(const unsigned char* bytes, unsigned count)
    {
        Reserve(kMaxByteEscape * count);
        for (unsigned k = 0; k < count; ++k)
            used_ = static_cast<std::size_t>(PutByteEscape(line_ + used_, bytes[k]) - line_);
    }

    void Reserve(std::size_t size)
    {
        if (used_ + size > sizeof line_)
            Write();
    }

    char line_[512];
    std::size_t used_ = 0;
    // Reads the text as UTF-8 across calls of Put: holds the bytes of a
    // character until it is whole, and after each step the bytes that step
    // concerns, which ShowHeld shows.
    Utf8Reader reader_;
};

} // namespace

void WriteMessage(std::initializer_list<const char*> parts) noexcept
{
    const int savedErrno = errno;
    MessageLine line;
    line.PutPlain("quarvel-host: ");
    for (const char* part : parts) {
        if (part != nullptr)
            line.Put(part);
    }
    line.EndText();
    line.PutPlain("\n");
    line.Write();
    errno = savedErrno;
}

void ReportError(const char* message) noexcept
{
    WriteMessage({message});
}

#include "quarvel-host/Messages.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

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

// A character a terminal may act on rather than show: a C1 control (U+009B
// is CSI) or a bidirectional embedding, override or isolate, which reorders
// the text after it.
bool Steers(uint32_t c)
{
    return (c >= 0x80 && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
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
        if (count_ > 0)
            ShowHeld(true);
    }

    void Write() { WriteAll(line_, used_); used_ = 0; }

private:
    void PutByte(unsigned char b)
    {
        if (count_ > 0) {
            if (b >= low_ && b <= high_) {
                held_[count_++] = b;
                low_ = 0x80;
                high_ = 0xBF;
                if (count_ == length_)
                    ShowHeld(false);
                return;
            }
            ShowHeld(true);  // cut short; `b` starts afresh
        }
        if (b < 0x80) {
            if (b >= 0x20 && b != 0x7F) {
                Reserve(1);
                line_[used_++] = static_cast<char>(b);
            } else {
                ShowEscaped(&b, 1);
            }
            return;
        }
        // The lead bytes and the range their second byte must fall in, which
        // leaves out the overlong forms, the surrogates and values beyond
        // U+10FFFF.
        low_ = 0x80;
        high_ = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            length_ = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length_ = 3;
            if (b == 0xE0)
                low_ = 0xA0;
            else if (b == 0xED)
                high_ = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length_ = 4;
            if (b == 0xF0)
                low_ = 0x90;
            else if (b == 0xF4)
                high_ = 0x8F;
        } else {
            ShowEscaped(&b, 1);  // a continuation byte alone, 0xC0, 0xC1, 0xF5..0xFF
            return;
        }
        held_[0] = b;
        count_ = 1;
    }

    // Shows the bytes held: escaped if `invalid` or if their character
    // Steers, as they are otherwise.
    void ShowHeld(bool invalid)
    {
        const unsigned count = count_;
        count_ = 0;
        if (!invalid) {
            uint32_t c = held_[0] & (0x7Fu >> count);
            for (unsigned k = 1; k < count; ++k)
                c = (c << 6) | (held_[k] & 0x3Fu);
            invalid = Steers(c);
        }
        if (invalid) {
            ShowEscaped(held_, count);
        } else {
            Reserve(count);
            for (unsigned k = 0; k < count; ++k)
                line_[used_++] = static_cast<char>(held_[k]);
        }
    }

    void ShowEscaped(const unsigned char* bytes, unsigned count)
    {
        static const char kDigits[] = "0123456789abcdef";
        Reserve(4 * count);
        for (unsigned k = 0; k < count; ++k) {
            const unsigned char b = bytes[k];
            line_[used_++] = '\\';
            if (b == '\n') {
                line_[used_++] = 'n';
            } else if (b == '\t') {
                line_[used_++] = 't';
            } else {
                line_[used_++] = 'x';
                line_[used_++] = kDigits[b >> 4];
                line_[used_++] = kDigits[b & 0xF];
            }
        }
    }

    void Reserve(std::size_t size)
    {
        if (used_ + size > sizeof line_)
            Write();
    }

    char line_[512];
    std::size_t used_ = 0;
    unsigned char held_[4] = {};  // the bytes so far of an unfinished character
    unsigned count_ = 0;          // how many; 0: none
    unsigned length_ = 0;         // how many it needs
    unsigned char low_ = 0x80;    // the range of its next byte
    unsigned char high_ = 0xBF;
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

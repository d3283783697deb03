// How quarvel-host shows text that is not its own, in messages and in rows:
// which characters are shown as escapes of their bytes, and how a byte is
// escaped. A line then stays one line, with its fields where they were, and
// steers no terminal, whatever a path, an argument or a plug-in's text holds.
#pragma once

#include <cstddef>
#include <cstdint>

// A character a terminal may act on rather than show: a C1 control (U+009B
// is CSI) or a bidirectional embedding, override or isolate, which reorders
// the text after it.
constexpr bool Steers(uint32_t c)
{
    return (c >= 0x80 && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// A character shown as escapes of its bytes: a C0 control or DEL, a character
// that Steers, or a surrogate, which has no UTF-8 form and is shown as the
// bytes it would have (see PutUtf8Form). Each is below U+10000: three UTF-8
// bytes at most.
constexpr bool ShownEscaped(uint32_t c)
{
    return c < 0x20 || c == 0x7F || Steers(c) || (c >= 0xD800 && c <= 0xDFFF);
}

// The longest escape of one byte: "\xHH".
constexpr std::size_t kMaxByteEscape = 4;

// Writes the escape of byte `b` at `out` and returns the end: \n and \t for a
// line break and a tab, \xHH in lower-case hex for any other.
inline char* PutByteEscape(char* out, unsigned char b)
{
    static const char kDigits[] = "0123456789abcdef";
    *out++ = '\\';
    if (b == '\n') {
        *out++ = 'n';
    } else if (b == '\t') {
        *out++ = 't';
    } else {
        *out++ = 'x';
        *out++ = kDigits[b >> 4];
        *out++ = kDigits[b & 0xF];
    }
    return out;
}

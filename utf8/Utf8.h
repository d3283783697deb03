// UTF-8 and UTF-16 steps shared by the stand-in string class and the host
// program's row writer: one encoder writing into a char buffer, and one step
// from UTF-16 units to a code point. Hidden: each library or program that
// includes them keeps its own copy, and exports none.
#pragma once

#include <cstddef>
#include <cstdint>

// Longest UTF-8 form of one character.
constexpr std::size_t kMaxUtf8Bytes = 4;

// The character written in place of a value that has no UTF-8 form.
constexpr uint32_t kReplacementCharacter = 0xFFFD;

// Writes the bytes the UTF-8 pattern gives `c` at `out` (room for
// kMaxUtf8Bytes) and returns the end, whatever `c` is: a surrogate gets the
// three bytes it would have if it were a character (U+D800 0xED 0xA0 0x80),
// which no valid UTF-8 holds. For `c` up to U+10FFFF.
__attribute__((visibility("hidden"))) inline char* PutUtf8Form(char* out, uint32_t c)
{
    if (c < 0x80) {
        *out++ = static_cast<char>(c);
        return out;
    }
    if (c < 0x800) {
        *out++ = static_cast<char>(0xC0 | (c >> 6));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
        return out;
    }
    if (c < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (c >> 12));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
        return out;
    }
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
    return out;
}

// Writes the UTF-8 form of `c` at `out` (room for kMaxUtf8Bytes) and returns
// the end. A value that is not a Unicode scalar value (a surrogate, or beyond
// U+10FFFF) is written as U+FFFD.
__attribute__((visibility("hidden"))) inline char* PutUtf8(char* out, uint32_t c)
{
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
        c = kReplacementCharacter;
    return PutUtf8Form(out, c);
}

// The code point at units[i], of `length` units, moving i past it: a
// surrogate pair is joined; a lone surrogate is returned as it is, for the
// caller to show or replace (PutUtf8 writes it as U+FFFD).
__attribute__((visibility("hidden"))) inline uint32_t NextCodePoint(const char16_t* units, uint32_t length, uint32_t& i)
{
    const uint32_t c = units[i++];
    if (c < 0xD800 || c > 0xDFFF)
        return c;
    if (c <= 0xDBFF && i < length && units[i] >= 0xDC00 && units[i] <= 0xDFFF)
        return 0x10000 + ((c - 0xD800) << 10) + (units[i++] - 0xDC00u);
    return c;
}

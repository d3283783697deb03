// For the tests and the fuzzer of UTF-8 decoding: a plain reference encoder,
// written apart from the program's, and the program's streaming decoder run
// over an input cut into pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "quarvel-host/Utf8Stream.h"

struct Utf8DecodeResult
{
    std::vector<uint32_t> codePoints;
    bool ok = true;
    uint64_t errorOffset = 0;  // byte offset of the first error (ErrorOffset())
    std::string error;         // what is wrong there
};

// Gives `bytes` to one decoder in pieces of the lengths in `pieces` (what is
// left after them as one more piece), all of them even after a failure, then
// ends the input.
inline Utf8DecodeResult DecodeInPieces(const std::string& bytes, const std::vector<std::size_t>& pieces)
{
    Utf8DecodeResult result;
    Utf8StreamDecoder decoder;
    std::size_t at = 0;
    for (std::size_t n : pieces) {
        result.ok = decoder.Feed(bytes.data() + at, n, result.codePoints) && result.ok;
        at += n;
    }
    result.ok = decoder.Feed(bytes.data() + at, bytes.size() - at, result.codePoints) && result.ok;
    result.ok = decoder.Finish() && result.ok;
    if (!result.ok) {
        result.errorOffset = decoder.ErrorOffset();
        result.error = decoder.Error();
    }
    return result;
}

inline Utf8DecodeResult DecodeWhole(const std::string& bytes)
{
    return DecodeInPieces(bytes, {});
}

// The `width`-byte form (1 to 4) of `value` in UTF-8's bit layout, whether or
// not UTF-8 allows it: overlong forms, surrogates and values up to 2^21 - 1
// are written as well. `value` must fit the width.
inline std::string Utf8Form(uint32_t value, unsigned width)
{
    if (width == 1)
        return std::string(1, static_cast<char>(value));
    std::string out(width, '\0');
    for (unsigned k = width - 1; k > 0; --k) {
        out[k] = static_cast<char>(0x80 + value % 64);
        value /= 64;
    }
    const unsigned lead = 0xFF00u >> width;  // width 2: 0xC0, 3: 0xE0, 4: 0xF0
    out[0] = static_cast<char>((lead & 0xFF) + value);
    return out;
}

// The fewest bytes that hold `value`.
inline unsigned Utf8Width(uint32_t value)
{
    return value < 0x80 ? 1 : value < 0x800 ? 2 : value < 0x10000 ? 3 : 4;
}

// The UTF-8 form of a scalar value.
inline std::string ReferenceUtf8(uint32_t value)
{
    return Utf8Form(value, Utf8Width(value));
}

// Strict UTF-8 decoding of a whole input at once, as one piece given to
// Utf8StreamDecoder; the tests and the fuzzer hold it against the same input
// decoded in pieces of every size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Utf8DecodeResult
{
    std::vector<uint32_t> codePoints;
    bool ok = true;
    std::size_t errorOffset = 0;  // byte offset of the first bad sequence
    std::string error;            // what is wrong there
};

// Decodes `size` bytes. Rejects overlong forms, surrogates (U+D800..U+DFFF),
// values above U+10FFFF and truncated or stray continuation bytes.
Utf8DecodeResult DecodeUtf8(const char* bytes, std::size_t size);

// Encodes one code point (assumed valid) as UTF-8.
std::string EncodeUtf8(uint32_t codePoint);

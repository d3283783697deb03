// Fuzzes the host program's input decoding: any bytes at all may arrive on
// its command line or standard input.
//
// For every input: no crash or undefined behaviour; a decoded code point is a
// Unicode scalar value (at most U+10FFFF, no surrogate); valid input
// re-encodes to exactly the same bytes; invalid input decodes, up to the
// reported offset, to what that prefix alone decodes to, and the prefix
// re-encodes to itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "host/app/Utf8.h"

namespace {

[[noreturn]] void Broken(const char* what)
{
    std::fprintf(stderr, "fuzz_utf8: %s\n", what);
    std::abort();
}

std::string Encode(const std::vector<uint32_t>& codePoints)
{
    std::string out;
    for (uint32_t c : codePoints) {
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            Broken("decoded a value that is not a scalar value");
        out += EncodeUtf8(c);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    const Utf8DecodeResult result = DecodeUtf8(bytes, size);
    const std::string encoded = Encode(result.codePoints);

    if (result.ok) {
        if (encoded != std::string(bytes, size))
            Broken("valid input does not re-encode to the same bytes");
        if (!result.error.empty())
            Broken("valid input with an error text");
        return 0;
    }

    if (result.errorOffset >= size)
        Broken("error offset beyond the input");
    if (result.error.empty())
        Broken("invalid input without an error text");
    // Everything before the bad sequence was decoded, and only that.
    if (encoded != std::string(bytes, result.errorOffset))
        Broken("the decoded part is not the input before the error");
    const Utf8DecodeResult prefix = DecodeUtf8(bytes, result.errorOffset);
    if (!prefix.ok || prefix.codePoints != result.codePoints)
        Broken("the part before the error does not decode on its own");
    return 0;
}

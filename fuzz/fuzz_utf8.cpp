// Fuzzes the host program's input decoding: any bytes at all may arrive on
// its command line or standard input, in pieces of any size.
//
// For every input: no crash or undefined behaviour; a decoded code point is a
// Unicode scalar value (at most U+10FFFF, no surrogate); valid input
// re-encodes to exactly the same bytes; invalid input decodes, up to the
// reported offset, to what that prefix alone decodes to, and the prefix
// re-encodes to itself. The first byte chooses how the rest is cut into
// pieces (some empty, characters split between them) for the streaming
// decoder, which must give exactly what the one-shot decoding gives: the
// same characters, and on bad input the same offset and text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "host/app/Utf8.h"
#include "host/app/Utf8Stream.h"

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

// Decodes `size` bytes in pieces whose lengths (0..7) come from `seed`.
void CheckPieces(unsigned seed, const char* bytes, std::size_t size, const Utf8DecodeResult& whole)
{
    Utf8StreamDecoder decoder;
    std::vector<uint32_t> codePoints;
    bool ok = true;
    uint32_t state = seed * 2654435761u + 1;
    for (std::size_t at = 0; at < size && ok;) {
        state = state * 1103515245u + 12345u;
        const std::size_t n = std::min<std::size_t>((state >> 16) & 7, size - at);
        ok = decoder.Feed(bytes + at, n, codePoints);
        at += n;
    }
    ok = decoder.Finish() && ok;
    if (ok != whole.ok)
        Broken("pieces and the whole input disagree on validity");
    if (codePoints != whole.codePoints)
        Broken("pieces decode to other characters than the whole input");
    if (!ok && (decoder.ErrorOffset() != whole.errorOffset || decoder.Error() != whole.error))
        Broken("pieces and the whole input report another error");
    const std::size_t decoded = codePoints.size();
    if (!ok && (decoder.Feed(bytes, size, codePoints) || codePoints.size() != decoded))
        Broken("a failed decoder takes more input");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const unsigned seed = data[0];
    const char* bytes = reinterpret_cast<const char*>(data) + 1;
    --size;
    const Utf8DecodeResult result = DecodeUtf8(bytes, size);
    CheckPieces(seed, bytes, size, result);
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

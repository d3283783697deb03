/*
 * Decodes a whole buffer through one Utf8StreamDecoder and encodes single code points through
 * AppendUtf8.
 */
#include "host/app/Utf8.h"

#include "host/Utf8Encode.h"
#include "host/app/Utf8Stream.h"

Utf8DecodeResult DecodeUtf8(const char* bytes, std::size_t size)
{
    Utf8DecodeResult result;
    Utf8StreamDecoder decoder;
    // Finish runs only when Feed succeeded; either failure leaves the decoder's offset and
    // message.
    if (!decoder.Feed(bytes, size, result.codePoints) || !decoder.Finish()) {
        result.ok = false;
        result.errorOffset = static_cast<std::size_t>(decoder.ErrorOffset());
        result.error = decoder.Error();
    }
    return result;
}

std::string EncodeUtf8(uint32_t c)
{
    std::string out;
    AppendUtf8(out, c);
    return out;
}

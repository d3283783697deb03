#include "host/app/Utf8.h"

#include "host/Utf8Encode.h"

#include <cstdio>

namespace {

std::string Hex(unsigned char byte)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", byte);
    return buf;
}

} // namespace

Utf8DecodeResult DecodeUtf8(const char* bytes, std::size_t size)
{
    Utf8DecodeResult result;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t i = 0;
    auto fail = [&](std::size_t at, std::string what) {
        result.ok = false;
        result.errorOffset = at;
        result.error = std::move(what);
        return result;
    };
    while (i < size) {
        const unsigned char lead = p[i];
        if (lead < 0x80) {
            result.codePoints.push_back(lead);
            ++i;
            continue;
        }
        std::size_t extra;
        uint32_t cp;
        uint32_t min;
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1; cp = lead & 0x1F; min = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2; cp = lead & 0x0F; min = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3; cp = lead & 0x07; min = 0x10000;
        } else {
            return fail(i, "byte " + Hex(lead) + " cannot start a character");
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            if (i + k >= size)
                return fail(i, "character cut short at the end of the input");
            const unsigned char next = p[i + k];
            if ((next & 0xC0) != 0x80)
                return fail(i, "byte " + Hex(next) + " where a continuation byte belongs");
            cp = (cp << 6) | (next & 0x3F);
        }
        if (cp < min)
            return fail(i, "overlong encoding");
        if (cp >= 0xD800 && cp <= 0xDFFF)
            return fail(i, "encoded surrogate");
        if (cp > 0x10FFFF)
            return fail(i, "value beyond U+10FFFF");
        result.codePoints.push_back(cp);
        i += extra + 1;
    }
    return result;
}

std::string EncodeUtf8(uint32_t c)
{
    std::string out;
    AppendUtf8(out, c);
    return out;
}

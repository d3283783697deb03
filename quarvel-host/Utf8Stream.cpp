#include "quarvel-host/Utf8Stream.h"

#include <cstdio>

namespace {

std::string Hex(unsigned char byte)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", byte);
    return buf;
}

} // namespace

bool Utf8StreamDecoder::Fail(uint64_t offset, std::string what)
{
    failed_ = true;
    errorOffset_ = offset;
    error_ = std::move(what);
    return false;
}

bool Utf8StreamDecoder::Feed(const char* bytes, std::size_t size, std::vector<uint32_t>& codePoints)
{
    if (failed_)
        return false;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char byte = p[i];
        if (missing_ == 0) {
            if (byte < 0x80) {
                codePoints.push_back(byte);
                continue;
            }
            start_ = consumed_ + i;
            if (byte >= 0xC2 && byte <= 0xDF) {
                missing_ = 1; pending_ = byte & 0x1F; minimum_ = 0x80;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                missing_ = 2; pending_ = byte & 0x0F; minimum_ = 0x800;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                missing_ = 3; pending_ = byte & 0x07; minimum_ = 0x10000;
            } else {
                return Fail(start_, "byte " + Hex(byte) + " cannot start a character");
            }
            continue;
        }
        if ((byte & 0xC0) != 0x80)
            return Fail(consumed_ + i, "byte " + Hex(byte) + " where a continuation byte belongs");
        pending_ = (pending_ << 6) | (byte & 0x3F);
        if (--missing_ > 0)
            continue;
        if (pending_ < minimum_)
            return Fail(start_, "overlong encoding");
        if (pending_ >= 0xD800 && pending_ <= 0xDFFF)
            return Fail(start_, "encoded surrogate");
        if (pending_ > 0x10FFFF)
            return Fail(start_, "value beyond U+10FFFF");
        codePoints.push_back(pending_);
    }
    consumed_ += size;
    return true;
}

bool Utf8StreamDecoder::Finish()
{
    if (failed_)
        return false;
    if (missing_ > 0)
        return Fail(start_, "character cut short at the end of the input");
    return true;
}

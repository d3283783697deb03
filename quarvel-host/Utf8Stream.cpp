/*
 * Decodes input pieces byte by byte through a Utf8Reader, which holds a partly read character
 * between calls. Each completed character is appended. The first bad byte latches the failure,
 * with its offset from the start of the whole input and a message. Finish reports a character left
 * open at the end, at its lead byte's offset.
 */
#include "quarvel-host/Utf8Stream.h"

#include <cstdio>

namespace {

std::string Hex(unsigned char byte)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", byte);
    return buf;
}

// Why `byte` cannot continue the character that `lead` began.
std::string CannotContinue(unsigned char lead, unsigned char byte)
{
    // A byte not of the form 10xxxxxx can continue nothing. Otherwise it is a continuation byte
    // outside the range this lead allows, and Utf8LeadOf gives the reason.
    if ((byte & 0xC0) != 0x80)
        return "byte " + Hex(byte) + " where a continuation byte belongs";
    std::string what = "byte " + Hex(byte) + " cannot follow " + Hex(lead);
    switch (Utf8LeadOf(lead).refusal) {
    case Utf8Refusal::kOverlong: return what + " (an overlong encoding)";
    case Utf8Refusal::kSurrogate: return what + " (an encoded surrogate)";
    case Utf8Refusal::kBeyondMax: return what + " (a value beyond U+10FFFF)";
    case Utf8Refusal::kNone: break;
    }
    return what;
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
        switch (reader_.Put(byte)) {
        case Utf8Reader::kCharacter:
            codePoints.push_back(reader_.CodePoint());
            break;
        case Utf8Reader::kMore:
            // A held count of one means this byte is the lead. Its absolute offset is kept across
            // Feed calls, so Finish can point at a character split between pieces.
            if (reader_.HeldCount() == 1)
                start_ = consumed_ + i;
            break;
        case Utf8Reader::kCannotStart:
            return Fail(consumed_ + i, "byte " + Hex(byte) + " cannot start a character");
        case Utf8Reader::kCannotContinue:
            return Fail(consumed_ + i, CannotContinue(reader_.Held()[0], byte));
        }
    }
    consumed_ += size;
    return true;
}

bool Utf8StreamDecoder::Finish()
{
    if (failed_)
        return false;
    if (reader_.InCharacter())
        return Fail(start_, "character cut short at the end of the input");
    return true;
}

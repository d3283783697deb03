// Strict UTF-8 decoding, a byte at a time, shared by the host program's input
// decoder and its message escaper: one function that tells what a lead byte
// starts, with the range it allows its second byte in, and a reader that
// holds the bytes of a character until it is whole. The function is hidden,
// like the steps of utf8/Utf8.h: each library or program that includes it
// keeps its own copy, and exports none; the reader is a class of inline
// members, which a library would keep with its hidden inlines.
#pragma once

#include <cstdint>

// What a continuation byte outside a lead byte's range for the second byte
// would make of the character.
enum class Utf8Refusal : unsigned char
{
    kNone,       // the lead allows every continuation byte
    kOverlong,   // after 0xE0 (below 0xA0) or 0xF0 (below 0x90)
    kSurrogate,  // after 0xED (above 0x9F)
    kBeyondMax,  // after 0xF4 (above 0x8F): a value beyond U+10FFFF
};

struct Utf8Lead
{
    unsigned length;       // bytes of the character it starts; 0: it cannot start one
    unsigned char low;     // the range its second byte must fall in
    unsigned char high;
    Utf8Refusal refusal;   // what a continuation byte outside that range would make
};

// What byte `b` says as the first byte of a character: how many bytes the
// character has (none if `b` cannot start one), the range its second byte
// must fall in, and what a byte outside that range would have made. The range
// leaves out the overlong forms, the surrogates and the values beyond
// U+10FFFF, so that every character whose bytes fall in the ranges is a
// Unicode scalar value in its shortest form.
__attribute__((visibility("hidden"))) constexpr Utf8Lead Utf8LeadOf(unsigned char b)
{
    if (b < 0x80)
        return {1, 0, 0, Utf8Refusal::kNone};
    if (b < 0xC2)  // a continuation byte, or 0xC0 and 0xC1, whose forms are all overlong
        return {0, 0, 0, Utf8Refusal::kNone};
    if (b < 0xE0)
        return {2, 0x80, 0xBF, Utf8Refusal::kNone};
    if (b == 0xE0)
        return {3, 0xA0, 0xBF, Utf8Refusal::kOverlong};
    if (b == 0xED)
        return {3, 0x80, 0x9F, Utf8Refusal::kSurrogate};
    if (b < 0xF0)
        return {3, 0x80, 0xBF, Utf8Refusal::kNone};
    if (b == 0xF0)
        return {4, 0x90, 0xBF, Utf8Refusal::kOverlong};
    if (b < 0xF4)
        return {4, 0x80, 0xBF, Utf8Refusal::kNone};
    if (b == 0xF4)
        return {4, 0x80, 0x8F, Utf8Refusal::kBeyondMax};
    return {0, 0, 0, Utf8Refusal::kNone};  // 0xF5..0xFF: beyond U+10FFFF whatever follows
}

// Reads UTF-8 a byte at a time, holding the bytes of a character until it is
// whole; it allocates nothing. After each step but kMore, Held() and
// HeldCount() give the bytes the step concerns, until the next Put.
class Utf8Reader
{
public:
    enum Step
    {
        kCharacter,       // the byte ended a character: CodePoint(), and its bytes held
        kMore,            // the byte began or continued a character that needs more
        kCannotStart,     // the byte cannot start a character; it alone is held
        kCannotContinue,  // the byte cannot continue the character begun, whose bytes
                          // so far are held; the byte itself is not read, and the
                          // reader is between characters again
    };

    Step Put(unsigned char b)
    {
        if (count_ < length_) {
            if (b < low_ || b > high_) {
                length_ = count_;
                return kCannotContinue;
            }
            held_[count_++] = b;
            value_ = (value_ << 6) | (b & 0x3Fu);
            low_ = 0x80;
            high_ = 0xBF;
            return count_ == length_ ? kCharacter : kMore;
        }
        const Utf8Lead lead = Utf8LeadOf(b);
        held_[0] = b;
        count_ = 1;
        if (lead.length == 0) {
            length_ = 1;
            return kCannotStart;
        }
        length_ = lead.length;
        value_ = length_ == 1 ? b : b & (0x7Fu >> length_);  // the lead's own bits
        low_ = lead.low;
        high_ = lead.high;
        return length_ == 1 ? kCharacter : kMore;
    }

    // Inside a character: it has begun and needs more bytes.
    bool InCharacter() const { return count_ < length_; }

    // The character that the last kCharacter ended.
    uint32_t CodePoint() const { return value_; }

    const unsigned char* Held() const { return held_; }
    unsigned HeldCount() const { return count_; }

private:
    unsigned char held_[4] = {};
    unsigned count_ = 0;        // bytes held
    unsigned length_ = 0;       // bytes the character held needs
    unsigned char low_ = 0x80;  // the range of its next byte
    unsigned char high_ = 0xBF;
    uint32_t value_ = 0;        // the bits of its bytes so far
};

// Strict UTF-8 decoding of input that arrives in pieces (reads of standard
// input, slices of an argument): a character may be split between two pieces.
// Whatever the pieces, it gives the same characters, offsets and texts as the
// input given in one piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "utf8/Utf8Decode.h"

class Utf8StreamDecoder
{
public:
    // Decodes `size` more bytes and appends every character completed by them
    // to `codePoints`. False at the first bad sequence: the characters before
    // it have been appended, none after; every later call is false too.
    bool Feed(const char* bytes, std::size_t size, std::vector<uint32_t>& codePoints);

    // The input has ended; false when it ended inside a character.
    bool Finish();

    // Byte offset, from the start of the input, of the first error: the byte
    // Error() quotes (one that cannot start a character, or the first that
    // cannot continue the character begun: where a continuation byte belongs,
    // or one outside the range the lead byte allows, which would make an
    // overlong form, a surrogate or a value beyond U+10FFFF); for a character
    // cut short at the end, its lead byte.
    uint64_t ErrorOffset() const { return errorOffset_; }
    // What is wrong there.
    const std::string& Error() const { return error_; }

private:
    bool Fail(uint64_t offset, std::string what);

    uint64_t consumed_ = 0;  // bytes of the earlier pieces
    uint64_t start_ = 0;     // offset of the lead byte of the character begun
    Utf8Reader reader_;
    bool failed_ = false;
    uint64_t errorOffset_ = 0;
    std::string error_;
};

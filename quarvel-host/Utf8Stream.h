// Strict UTF-8 decoding of input that arrives in pieces (reads of standard
// input, slices of an argument): a character may be split between two pieces.
// Whatever the pieces, it gives the same characters, offsets and texts as the
// input given in one piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
    // Error() quotes, where it quotes one (a byte that cannot start a
    // character, or one where a continuation byte belongs); otherwise the
    // lead byte of the bad sequence (an overlong form, a surrogate, a value
    // beyond U+10FFFF, a character cut short at the end).
    uint64_t ErrorOffset() const { return errorOffset_; }
    // What is wrong there.
    const std::string& Error() const { return error_; }

private:
    bool Fail(uint64_t offset, std::string what);

    uint64_t consumed_ = 0;      // bytes of the earlier pieces
    uint64_t start_ = 0;         // offset of the lead byte of the pending character
    uint32_t pending_ = 0;       // the bits of the pending character so far
    uint32_t minimum_ = 0;       // its smallest value not overlong
    unsigned missing_ = 0;       // continuation bytes it still needs
    bool failed_ = false;
    uint64_t errorOffset_ = 0;
    std::string error_;
};

// UTF-8: the host program's decoding of its input, against known answers and
// in pieces cut anywhere; the one encoder and the one UTF-16 step that the
// string class and the row writer share.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/WideString.h"
#include "utf8/Utf8.h"

#include "tests/Utf8Reference.h"

namespace {

struct DecodeCase
{
    std::string bytes;
    bool valid;
    std::vector<uint32_t> codePoints;  // those before the error, if any
    uint64_t errorOffset;
    std::string error;
};

std::string Printable(const std::string& bytes)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out += b < 0x80 && b >= 0x20 ? std::string(1, static_cast<char>(b))
                                     : std::string("\\x") + kDigits[b >> 4] + kDigits[b & 0xF];
    }
    return out;
}

// Each input decoded in one piece, in two pieces cut at every point, and a
// byte at a time gives the same answer.
TEST(Utf8DecodeTest, KnownAnswersWholeAndSplitAtEveryPoint)
{
    const std::string lead = "byte ";
    const std::string noLead = " cannot start a character";
    const std::string noContinuation = " where a continuation byte belongs";
    const std::string cutShort = "character cut short at the end of the input";
    const auto cannotFollow = [](const std::string& leadByte) { return " cannot follow " + leadByte; };
    const DecodeCase cases[] = {
        {"", true, {}, 0, ""},
        {std::string("\0\x7F", 2), true, {0x00, 0x7F}, 0, ""},
        {"\xC2\x80\xDF\xBF", true, {0x80, 0x7FF}, 0, ""},
        {"\xE0\xA0\x80\xEF\xBF\xBF", true, {0x800, 0xFFFF}, 0, ""},
        {"\xED\x9F\xBF\xEE\x80\x80", true, {0xD7FF, 0xE000}, 0, ""},  // either side of the surrogates
        {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", true, {0x10000, 0x10FFFF}, 0, ""},
        {"a\xE4\xB8\xAD\xF0\x9F\x98\x80z", true, {'a', 0x4E2D, 0x1F600, 'z'}, 0, ""},
        {"\xEF\xBB\xBF\xE4\xB8\xAD", true, {0xFEFF, 0x4E2D}, 0, ""},  // a byte-order mark is a character here

        {"\x80", false, {}, 0, lead + "0x80" + noLead},
        {"a\xBF" "b", false, {'a'}, 1, lead + "0xBF" + noLead},
        {"\xC0\x80", false, {}, 0, lead + "0xC0" + noLead},
        {"\xC1\xBF", false, {}, 0, lead + "0xC1" + noLead},
        {"\xF5\x80\x80\x80", false, {}, 0, lead + "0xF5" + noLead},
        {"\xFF", false, {}, 0, lead + "0xFF" + noLead},
        // A continuation byte outside the range its lead allows the second
        // byte: its own offset, which the message quotes with the lead.
        {"\xE0\x80\x80", false, {}, 1, lead + "0x80" + cannotFollow("0xE0") + " (an overlong encoding)"},
        {"\xE0\x9F\xBF", false, {}, 1, lead + "0x9F" + cannotFollow("0xE0") + " (an overlong encoding)"},
        {"\xF0\x8F\xBF\xBF", false, {}, 1, lead + "0x8F" + cannotFollow("0xF0") + " (an overlong encoding)"},
        {"\xED\xA0\x80", false, {}, 1, lead + "0xA0" + cannotFollow("0xED") + " (an encoded surrogate)"},
        {"\xED\xBF\xBF", false, {}, 1, lead + "0xBF" + cannotFollow("0xED") + " (an encoded surrogate)"},
        {"\xF4\x90\x80\x80", false, {}, 1, lead + "0x90" + cannotFollow("0xF4") + " (a value beyond U+10FFFF)"},
        {"\xE4\xB8\xAD\xE0\x80" "A", false, {0x4E2D}, 4, lead + "0x80" + cannotFollow("0xE0") + " (an overlong encoding)"},
        // (refused before the end: not a character cut short)
        {"\xE0\x80", false, {}, 1, lead + "0x80" + cannotFollow("0xE0") + " (an overlong encoding)"},
        {"ab\xED\xA0\x80", false, {'a', 'b'}, 3, lead + "0xA0" + cannotFollow("0xED") + " (an encoded surrogate)"},
        {"a\xE4\xB8\xAD\xF4\x90\x80\x80z", false, {'a', 0x4E2D}, 5,
         lead + "0x90" + cannotFollow("0xF4") + " (a value beyond U+10FFFF)"},
        {"\xE4\xB8\xAD\xE4\xB8", false, {0x4E2D}, 3, cutShort},
        {"\xF0\x9F\x98", false, {}, 0, cutShort},
        // A byte where a continuation byte belongs: its own offset, which the
        // message quotes.
        {"\xE4\x41", false, {}, 1, lead + "0x41" + noContinuation},
        {"\xE4\xB8\x41", false, {}, 2, lead + "0x41" + noContinuation},
        {"a\xC3\xC3\xA9", false, {'a'}, 2, lead + "0xC3" + noContinuation},
        {"\xE4\xB8\xAD\xF0\x9F\xE4\xB8\xAD", false, {0x4E2D}, 5, lead + "0xE4" + noContinuation},
        {"\xF0\x9F\x98\xFF", false, {}, 3, lead + "0xFF" + noContinuation},
        {"\xE0\x41", false, {}, 1, lead + "0x41" + noContinuation},  // outside E0's range, but no continuation byte
    };
    for (const DecodeCase& c : cases) {
        std::vector<std::vector<std::size_t>> cuts;
        for (std::size_t at = 0; at <= c.bytes.size(); ++at)
            cuts.push_back({at});
        cuts.push_back(std::vector<std::size_t>(c.bytes.size(), 1));
        for (const auto& pieces : cuts) {
            const Utf8DecodeResult r = DecodeInPieces(c.bytes, pieces);
            const std::string where = "[" + Printable(c.bytes) + "] " +
                                      (pieces.size() == 1 ? "cut at " + std::to_string(pieces[0]) : "byte by byte");
            EXPECT_EQ(r.ok, c.valid) << where;
            EXPECT_EQ(r.codePoints, c.codePoints) << where;
            EXPECT_EQ(r.errorOffset, c.errorOffset) << where;
            EXPECT_EQ(r.error, c.error) << where;
        }
    }
}

std::string Encode(uint32_t c)
{
    char bytes[kMaxUtf8Bytes];
    return std::string(bytes, PutUtf8(bytes, c));
}

// Every scalar value: the shared encoder writes what the reference encoder
// writes, and the decoder reads it all back. Values with no UTF-8 form are
// written as U+FFFD.
TEST(Utf8EncodeTest, EveryScalarValueRoundTripsAndTheRestBecomesTheReplacement)
{
    std::string text;
    std::vector<uint32_t> values;
    for (uint32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        const std::string bytes = Encode(c);
        ASSERT_EQ(bytes, ReferenceUtf8(c)) << std::hex << c;
        text += bytes;
        values.push_back(c);
    }
    const Utf8DecodeResult r = DecodeWhole(text);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.codePoints, values);

    for (uint32_t c : {0xD800u, 0xDFFFu, 0x110000u, 0x1FFFFFu, 0x200000u, 0xFFFFFFFFu})
        EXPECT_EQ(Encode(c), "\xEF\xBF\xBD") << std::hex << c;
}

// UTF-16 to UTF-8, as the string class writes it: a surrogate pair is one
// character; a surrogate without its partner becomes U+FFFD. (The row writer
// shows one as escapes instead: tests/test_row_writer.cpp.)
TEST(Utf8EncodeTest, SurrogatePairsJoinAndLoneSurrogatesAreReplaced)
{
    struct Case { std::vector<wchar_t> units; std::string utf8; };
    const Case cases[] = {
        {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {{0xD800, 0xDC00, 0xDBFF, 0xDFFF}, "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        {{'a', 0xD800}, "a\xEF\xBF\xBD"},                   // high at the end
        {{0xD800, 'y'}, "\xEF\xBF\xBDy"},                   // high, then no low
        {{0xDC00, 0xD800}, "\xEF\xBF\xBD\xEF\xBF\xBD"},     // low before high
        {{0xD800, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        std::vector<wchar_t> text = c.units;
        text.push_back(0);
        EXPECT_EQ(WideString(text.data(), WideString::kWholeWideText).ToUtf8(), c.utf8) << Printable(c.utf8);
    }
}

} // namespace

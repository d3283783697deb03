// Fuzzes the host program's input decoding: any bytes at all may arrive on
// its command line or standard input, in pieces of any size.
//
// The first byte of an input chooses how text is cut into pieces for the
// streaming decoder (some empty, characters split between them); every text
// is decoded both whole and in those pieces, with the same answer. The rest
// of the input is read twice:
//
// - As the text itself. What the decoder gives are Unicode scalar values,
//   and the reference encoder writes them back as exactly the input (when it
//   is valid) or the input before the broken character (when it is not),
//   which then decodes on its own to the same characters. A message that
//   quotes a byte quotes the one at the error's offset; where that byte
//   stands in place of a continuation byte, the bytes between the characters
//   decoded and it are the start of one character; where it cannot follow a
//   lead byte, that lead is the byte before it, and the two begin only
//   overlong forms, only surrogates or only values beyond U+10FFFF, as the
//   message says.
// - As a recipe for a text whose answer is known without the decoder: each
//   group of four bytes is one character of a chosen width, or one malformed
//   sequence (overlong, encoded surrogate, beyond U+10FFFF, a byte that
//   cannot start a character, a character cut short at the end or by another
//   byte), written by the reference encoder. The text decodes to exactly the
//   characters before the first malformed sequence, and fails with its
//   message at its offset: the first byte that cannot continue it, quoted,
//   or else the sequence's first.
//
// The seeds in fuzz/corpus begin with that first byte, then the text they are
// named for.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/Utf8Reference.h"

namespace {

[[noreturn]] void Broken(const char* what)
{
    std::fprintf(stderr, "fuzz_utf8: %s\n", what);
    std::abort();
}

// Piece lengths (0..7) from `seed`, enough for `size` bytes.
std::vector<std::size_t> Pieces(unsigned seed, std::size_t size)
{
    std::vector<std::size_t> pieces;
    uint32_t state = seed * 2654435761u + 1;
    for (std::size_t at = 0; at < size;) {
        state = state * 1103515245u + 12345u;
        const std::size_t n = std::min<std::size_t>((state >> 16) & 7, size - at);
        pieces.push_back(n);
        at += n;
    }
    return pieces;
}

// Decodes `text` whole and in the pieces `seed` gives; both must agree.
Utf8DecodeResult Decode(unsigned seed, const std::string& text)
{
    const Utf8DecodeResult whole = DecodeWhole(text);
    const Utf8DecodeResult split = DecodeInPieces(text, Pieces(seed, text.size()));
    if (split.ok != whole.ok || split.codePoints != whole.codePoints || split.errorOffset != whole.errorOffset ||
        split.error != whole.error)
        Broken("pieces and the whole text decode differently");
    return whole;
}

std::string Hex(unsigned byte)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", byte & 0xFF);
    return buf;
}

const char kNoContinuation[] = " where a continuation byte belongs";
const char kCannotFollow[] = " cannot follow ";

bool EndsWith(const std::string& s, const std::string& end)
{
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The number of bytes of the character that `lead` starts, 0 when it cannot
// start one.
unsigned WidthOfLead(unsigned char lead)
{
    return lead < 0x80 ? 1 : lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
}

// What the characters that `lead` and the continuation byte `second` begin
// would all be, worked out from the values they span: "" when some of them
// are scalar values in their shortest form.
std::string Refusal(unsigned char lead, unsigned char second)
{
    const unsigned width = WidthOfLead(lead);
    if (width < 2)
        Broken("a refusal asked of a byte that starts no character of several bytes");
    const unsigned rest = 6 * (width - 2);  // bits of the bytes after these two
    const uint32_t low = (((lead & (0x7Fu >> width)) << 6) | (second & 0x3Fu)) << rest;
    const uint32_t high = low + (1u << rest) - 1;
    const uint32_t shortest = width == 2 ? 0x80 : width == 3 ? 0x800 : 0x10000;
    if (high < shortest)
        return "an overlong encoding";
    if (low >= 0xD800 && high <= 0xDFFF)
        return "an encoded surrogate";
    if (low > 0x10FFFF)
        return "a value beyond U+10FFFF";
    return "";
}

std::string CannotFollow(unsigned char lead, unsigned char second)
{
    return "byte " + Hex(second) + kCannotFollow + Hex(lead) + " (" + Refusal(lead, second) + ")";
}

std::string ReferenceText(const std::vector<uint32_t>& codePoints)
{
    std::string out;
    for (uint32_t c : codePoints) {
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            Broken("decoded a value that is not a scalar value");
        out += ReferenceUtf8(c);
    }
    return out;
}

void CheckText(unsigned seed, const std::string& text)
{
    const Utf8DecodeResult r = Decode(seed, text);
    const std::string again = ReferenceText(r.codePoints);
    if (r.ok) {
        if (again != text)
            Broken("valid text does not re-encode to the same bytes");
        if (!r.error.empty())
            Broken("valid text with an error message");
        return;
    }
    if (r.errorOffset >= text.size())
        Broken("error offset beyond the text");
    if (r.error.empty())
        Broken("invalid text without an error message");
    const auto at = static_cast<std::size_t>(r.errorOffset);
    if (again.size() > at)
        Broken("characters decoded from the error's offset on");
    const unsigned char quoted = static_cast<unsigned char>(text[at]);
    if (r.error.compare(0, 5, "byte ") == 0 && r.error.compare(5, 4, Hex(quoted)) != 0)
        Broken("the message quotes another byte than the one at its offset");
    // Where a continuation byte was missing, the character it belongs to
    // started before the offset and is not decoded.
    std::size_t begun = at;
    if (EndsWith(r.error, kNoContinuation)) {
        if ((quoted & 0xC0) == 0x80)
            Broken("a continuation byte reported as missing where there is one");
        begun = again.size();
        const std::string part = text.substr(begun, at - begun);
        const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(part[k]); };
        const unsigned width = part.empty() ? 0 : WidthOfLead(byte(0));
        if (width < 2 || part.size() >= width ||
            std::any_of(part.begin() + 1, part.end(), [](unsigned char b) { return (b & 0xC0) != 0x80; }) ||
            (part.size() >= 2 && !Refusal(byte(0), byte(1)).empty()))
            Broken("the bytes before a missing continuation byte are not the start of one character");
    }
    // Where a byte cannot follow a lead, the lead is the byte before it, and
    // the character it began is not decoded.
    if (r.error.find(kCannotFollow) != std::string::npos) {
        if (at == 0 || again.size() != at - 1)
            Broken("a byte that cannot follow a lead is not the one after the lead");
        const unsigned char first = static_cast<unsigned char>(text[at - 1]);
        if ((quoted & 0xC0) != 0x80 || Refusal(first, quoted).empty() || r.error != CannotFollow(first, quoted))
            Broken("a byte refused after a lead that may follow it, or with another message");
        begun = at - 1;
    }
    const std::string before = text.substr(0, begun);
    if (again != before)
        Broken("the characters decoded are not the text before the error");
    const Utf8DecodeResult prefix = DecodeWhole(before);
    if (!prefix.ok || prefix.codePoints != r.codePoints)
        Broken("the text before the error does not decode on its own");
}

std::string CannotStart(unsigned char byte)
{
    return "byte " + Hex(byte) + " cannot start a character";
}

// One of `count` values from `first`: from the recipe's bits, near either
// end of the range when `sel` says so.
uint32_t Pick(uint32_t first, uint32_t count, unsigned sel, uint32_t v)
{
    if (sel & 0x40)
        return first + ((sel & 0x20) ? count - 1 - (v & 3) : (v & 3));
    return first + v % count;
}

// A scalar value needing exactly `width` bytes.
uint32_t ScalarOfWidth(unsigned width, unsigned sel, uint32_t v)
{
    switch (width) {
    case 1: return Pick(0, 0x80, sel, v);
    case 2: return Pick(0x80, 0x780, sel, v);
    case 3: {
        const uint32_t c = Pick(0x800, 0xF000, sel, v);  // the range less the surrogates
        return c < 0xD800 ? c : c + 0x800;
    }
    default: return Pick(0x10000, 0x100000, sel, v);
    }
}

struct Recipe
{
    std::string text;
    std::vector<uint32_t> codePoints;  // before the first malformed sequence
    bool failed = false;
    std::size_t errorOffset = 0;
    std::string error;

    void Add(const std::string& bytes, uint32_t codePoint)
    {
        if (!failed)
            codePoints.push_back(codePoint);
        text += bytes;
    }
    // `at`: the offset in `bytes` that the error names.
    void AddBad(const std::string& bytes, std::string message, std::size_t at = 0)
    {
        if (!failed) {
            failed = true;
            errorOffset = text.size() + at;
            error = std::move(message);
        }
        text += bytes;
    }
};

Recipe Cook(const uint8_t* data, std::size_t size)
{
    Recipe r;
    for (std::size_t at = 0; at + 4 <= size; at += 4) {
        const unsigned sel = data[at];
        const uint32_t v = (uint32_t{data[at + 1]} << 16) | (uint32_t{data[at + 2]} << 8) | data[at + 3];
        const unsigned kind = sel & 7;
        const unsigned choice = (sel >> 3) & 3;
        if (kind < 4) {
            const uint32_t c = ScalarOfWidth(kind + 1, sel, v);
            r.Add(ReferenceUtf8(c), c);
        } else if (kind == 4) {  // overlong: a value in more bytes than it needs
            const uint32_t c = ScalarOfWidth(1 + choice % 3, sel, v);
            const unsigned width = Utf8Width(c) + 1 + (v >> 20) % (4 - Utf8Width(c));
            const std::string form = Utf8Form(c, width);
            const unsigned char lead = static_cast<unsigned char>(form[0]);
            if (lead == 0xC0 || lead == 0xC1)
                r.AddBad(form, CannotStart(lead));
            else
                r.AddBad(form, "byte " + Hex(form[1]) + " cannot follow " + Hex(lead) + " (an overlong encoding)", 1);
        } else if (kind == 5) {
            const std::string form = Utf8Form(Pick(0xD800, 0x800, sel, v), 3);
            r.AddBad(form, "byte " + Hex(form[1]) + " cannot follow 0xED (an encoded surrogate)", 1);
        } else if (kind == 6) {  // beyond U+10FFFF, in the four-byte layout
            const std::string form = Utf8Form(Pick(0x110000, 0xF0000, sel, v), 4);
            const unsigned char lead = static_cast<unsigned char>(form[0]);
            if (lead == 0xF4)
                r.AddBad(form, "byte " + Hex(form[1]) + " cannot follow 0xF4 (a value beyond U+10FFFF)", 1);
            else
                r.AddBad(form, CannotStart(lead));
        } else if (choice == 0) {  // a continuation byte on its own
            const auto byte = static_cast<unsigned char>(0x80 | (v & 0x3F));
            r.AddBad(std::string(1, static_cast<char>(byte)), CannotStart(byte));
        } else if (choice == 1) {  // F8..FF
            const auto byte = static_cast<unsigned char>(0xF8 | (v & 7));
            r.AddBad(std::string(1, static_cast<char>(byte)), CannotStart(byte));
        } else {  // the first bytes of a character, then the end or a byte that does not continue it
            const unsigned width = 2 + (v >> 22) % 3;
            const std::string form = ReferenceUtf8(ScalarOfWidth(width, sel, v));
            const std::string cut = form.substr(0, 1 + (v >> 20) % (width - 1));
            if (choice == 2) {
                const bool first = !r.failed;
                r.AddBad(cut, "character cut short at the end of the input");
                if (first)
                    break;  // nothing may follow
            } else {
                auto next = static_cast<unsigned char>(v);
                if ((next & 0xC0) == 0x80)
                    next ^= 0x40;
                r.AddBad(cut + static_cast<char>(next), "byte " + Hex(next) + kNoContinuation, cut.size());
            }
        }
    }
    return r;
}

void CheckRecipe(unsigned seed, const uint8_t* data, std::size_t size)
{
    const Recipe recipe = Cook(data, size);
    const Utf8DecodeResult r = Decode(seed, recipe.text);
    if (r.ok != !recipe.failed)
        Broken(recipe.failed ? "a malformed sequence was accepted" : "valid text was refused");
    if (r.codePoints != recipe.codePoints)
        Broken("the text decodes to other characters than were written");
    if (recipe.failed && (r.errorOffset != recipe.errorOffset || r.error != recipe.error))
        Broken("the malformed sequence is reported at another offset or with another message");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const unsigned seed = data[0];
    CheckText(seed, std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    CheckRecipe(seed, data + 1, size - 1);
    return 0;
}

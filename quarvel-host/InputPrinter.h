// One input (a text argument, or standard input) decoded in pieces and its
// rows printed. Once output has failed, nothing more is read or judged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "quarvel-host/Options.h"

class RowPrinter;
class RowWriter;
class Utf8StreamDecoder;

class InputPrinter
{
public:
    // Bytes read or decoded at a time.
    static constexpr std::size_t kDefaultPiece = 64 * 1024;

    InputPrinter(RowPrinter& rows, const RowWriter& out, std::size_t piece = kDefaultPiece);

    // What is wrong with the input; the caller reports it after the rows
    // before it have gone out.
    const std::string& Error() const { return error_; }

    // False when the argument is not UTF-8; Error() then says where.
    bool PrintArgument(const Options::Text& text);
    // Reads `fd` to its end (standard input in the program). A byte-order
    // mark at its very start is skipped. False when it is not UTF-8 or cannot
    // be read; Error() then says so.
    bool PrintStream(int fd, const char* name);

private:
    bool Decode(Utf8StreamDecoder& decoder, const char* bytes, std::size_t size, bool atStart,
                const std::string& name);
    bool Finish(Utf8StreamDecoder& decoder, const std::string& name);
    void Refuse(const Utf8StreamDecoder& decoder, const std::string& name);

    RowPrinter& rows_;
    const RowWriter& out_;
    std::size_t piece_;
    std::string error_;
    std::vector<uint32_t> codePoints_;
};

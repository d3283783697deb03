// The rows of decoded characters: whitespace skipped, each character of the
// table printed through a RowWriter, the first ten outside the table named on
// standard error and the rest counted.
#pragma once

#include <cstddef>
#include <cstdint>

class ICorvaneData;
class RowWriter;

class RowPrinter
{
public:
    // Characters outside the table named one by one; the rest are counted.
    static constexpr uint64_t kNamedOutsideTable = 10;

    RowPrinter(ICorvaneData& data, RowWriter& out) : data_(data), out_(out) {}

    // Prints the rows of `count` characters; stops once output has failed.
    // Throws PlugInError when the plug-in fails on a character.
    void Print(const uint32_t* codePoints, std::size_t count);
    // Prints every row of the table.
    void PrintAll();

    // The closing line on characters outside the table, unless output has
    // failed; the exit status so far.
    int Finish();

private:
    void PrintRow(uint32_t c);
    void Outside(uint32_t c);

    ICorvaneData& data_;
    RowWriter& out_;
    uint64_t outside_ = 0;
};

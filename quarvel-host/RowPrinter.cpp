/*
 * Prints one row per ruby character using the plug-in's data, and counts characters outside the
 * table, naming only the first kNamedOutsideTable on standard error. Each row's plug-in calls go
 * through CallPlugIn, so whatever they throw becomes a PlugInError. Once the writer fails, the
 * loops stop, and Finish turns the outside count into the exit status.
 */
#include "quarvel-host/RowPrinter.h"

#include <string>

#include "host/WideString.h"
#include "quarvel-host/ExitStatus.h"
#include "quarvel-host/Messages.h"
#include "quarvel-host/PlugInCall.h"
#include "quarvel-host/RowWriter.h"
#include "ruby/ICorvaneData.h"

void RowPrinter::Print(const uint32_t* codePoints, std::size_t count)
{
    // After an output failure, the remaining characters are neither printed nor counted as
    // outside.
    for (std::size_t i = 0; i < count && !out_.Failed(); ++i) {
        const uint32_t c = codePoints[i];
        // Space, tab, LF and CR are skipped silently; every other code point outside the range is
        // counted.
        if (c >= kRubyFirstCodePoint && c <= kRubyLastCodePoint)
            PrintRow(c);
        else if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            Outside(c);
    }
}

void RowPrinter::PrintAll()
{
    for (uint32_t c = kRubyFirstCodePoint; c <= kRubyLastCodePoint && !out_.Failed(); ++c)
        PrintRow(c);
}

int RowPrinter::Finish()
{
    // The summary is written only after a successful flush, so it follows the rows. With
    // kNamedOutsideTable+3 outside, it says 3 more were skipped.
    if (outside_ > kNamedOutsideTable && out_.Flush()) {
        const uint64_t more = outside_ - kNamedOutsideTable;
        ReportError(std::to_string(more) +
                    (more == 1 ? " more character outside the ruby table was skipped ("
                               : " more characters outside the ruby table were skipped (") +
                    std::to_string(outside_) + " in all)");
    }
    return outside_ > 0 ? kExitOutsideTable : 0;
}

void RowPrinter::PrintRow(uint32_t c)
{
    CallPlugIn(
        "printing rows",
        [&] {
            // All six fields are fetched before writing, so a throw from any getter leaves no
            // partial row for c.
            const WideString fields[] = {data_.GetPinyin(c), data_.GetPinyinCapitalized(c), data_.GetPinyinUpper(c),
                                         data_.GetZhuyin(c), data_.GetStrokeCount(c),       data_.GetSortKey(c)};
            out_.WriteRow(c, fields, sizeof fields / sizeof fields[0]);
        },
        [c](const char* text) { return "the plug-in failed on " + CodePointName(c) + ": " + text; });
}

void RowPrinter::Outside(uint32_t c)
{
    // The count keeps rising past the limit, so Finish and its summary see every skipped
    // character.
    if (++outside_ > kNamedOutsideTable)
        return;
    // Flushing first puts the message after the rows already printed; if the flush fails, the
    // message is dropped.
    if (!out_.Flush())  // the rows before it come first
        return;
    ReportError(CodePointName(c) + " is outside the ruby table (" + CodePointName(kRubyFirstCodePoint) + ".." +
                CodePointName(kRubyLastCodePoint) + "); skipped");
}

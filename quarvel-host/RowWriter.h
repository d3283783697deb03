// Buffered, checked output of ruby rows: `U+XXXX<TAB>char` and the fields,
// tab-separated, one line per character, whatever the fields hold: in the
// text a backslash is written as \\, and each byte of a control character, of
// a character that steers a terminal or of a lone surrogate as \xHH (\n and
// \t for a line break and a tab), as messages show them (Escapes.h). Rows are
// encoded straight into the buffer. The first failed write stops all output
// for good; the caller asks Failed() and reports Error(). One thread writes;
// another may end the run and flush it meanwhile (FlushForEnding), and gets
// whole rows.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class WideString;

// The name a row starts with, for messages too: "U+" and at least four
// upper-case hex digits.
std::string CodePointName(uint32_t c);

class RowWriter
{
public:
    static constexpr std::size_t kDefaultCapacity = 64 * 1024;

    explicit RowWriter(int fd, std::size_t capacity = kDefaultCapacity);
    RowWriter(const RowWriter&) = delete;
    RowWriter& operator=(const RowWriter&) = delete;

    // Appends one row; the buffer goes out when full. Any value has a row:
    // its name has as many hex digits as it needs, and its character is
    // written as a field's would be (a value beyond U+10FFFF as U+FFFD).
    void WriteRow(uint32_t codePoint, const WideString* fields, std::size_t fieldCount);
    // Appends text as it is.
    void WriteText(const char* text, std::size_t size);
    // Writes out what is buffered. False when this or an earlier write failed.
    bool Flush();
    // For the run's ending, from any thread: waits for the row being
    // written, writes out the whole rows buffered, and keeps the writer
    // locked for good, so that nothing more is written after them.
    void FlushForEnding() noexcept;

    bool Failed() const { return error_ != 0; }
    // The errno of the failed write.
    int Error() const { return error_; }

private:
    // Flush(), with the lock held.
    bool FlushLocked();
    // Makes room for `size` bytes (at most the capacity) by writing the buffer out.
    void Reserve(std::size_t size);
    void PutField(const WideString& field);

    int fd_;
    std::size_t capacity_;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    std::atomic<int> error_{0};
    // Held while a row, a text or a flush is under way; never while the
    // plug-in's code runs.
    std::mutex mutex_;
};

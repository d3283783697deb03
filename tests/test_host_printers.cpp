// quarvel-host's input loop and row printer on their own, against a fake
// ruby service: where a case reads more clearly than through the program.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/WideString.h"
#include "quarvel-host/InputPrinter.h"
#include "quarvel-host/PlugInError.h"
#include "quarvel-host/RowPrinter.h"
#include "quarvel-host/RowWriter.h"
#include "ruby/ICorvaneData.h"

namespace {

// Answers "p" and the code point in hex for every field; throws on one code
// point when asked to.
class FakeData final : public ICorvaneData
{
public:
    IZyUnknown* QueryInterface(uint32_t) override { return nullptr; }
    void AddRef() override {}
    void Release() override {}
    WideString GetSortKey(const uint32_t& c) override { return Field(c); }
    WideString GetPinyin(const uint32_t& c) override { return Field(c); }
    WideString GetPinyinCapitalized(const uint32_t& c) override { return Field(c); }
    WideString GetPinyinUpper(const uint32_t& c) override { return Field(c); }
    WideString GetZhuyin(const uint32_t& c) override { return Field(c); }
    WideString GetStrokeCount(const uint32_t& c) override { return Field(c); }

    uint32_t failOn = 0;

private:
    WideString Field(uint32_t c)
    {
        if (c == failOn)
            throw std::runtime_error("no row today");
        char text[16];
        std::snprintf(text, sizeof text, "p%X", static_cast<unsigned>(c));
        return WideString(text, -1);
    }
};

// The rows a RowPrinter writes into a temporary file, and what it says on
// standard error meanwhile.
class Printed
{
public:
    Printed() : file_(std::tmpfile()), errors_(std::tmpfile()), out_(fileno(file_)), rows_(data_, out_)
    {
        std::fflush(stderr);
        savedError_ = dup(STDERR_FILENO);
        dup2(fileno(errors_), STDERR_FILENO);
    }
    ~Printed()
    {
        RestoreStandardError();
        std::fclose(file_);
        std::fclose(errors_);
    }

    RowPrinter& Rows() { return rows_; }
    RowWriter& Out() { return out_; }
    FakeData& Data() { return data_; }

    // The code points of the rows written, as "4E00 4E2D".
    std::string RowNames()
    {
        out_.Flush();
        std::string names;
        for (const std::string& line : Lines(file_))
            names += (names.empty() ? "" : " ") + line.substr(2, line.find('\t') - 2);
        return names;
    }
    std::vector<std::string> Errors()
    {
        RestoreStandardError();
        return Lines(errors_);
    }

private:
    void RestoreStandardError()
    {
        if (savedError_ < 0)
            return;
        std::fflush(stderr);
        dup2(savedError_, STDERR_FILENO);
        close(savedError_);
        savedError_ = -1;
    }
    static std::vector<std::string> Lines(FILE* file)
    {
        std::string text;
        char buf[4096];
        ssize_t n;
        for (off_t at = 0; (n = pread(fileno(file), buf, sizeof buf, at)) > 0; at += n)
            text.append(buf, static_cast<std::size_t>(n));
        std::vector<std::string> lines;
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }

    FILE* file_;
    FILE* errors_;
    int savedError_ = -1;
    FakeData data_;
    RowWriter out_;
    RowPrinter rows_;
};

// A file holding `bytes`, open for reading from its start.
int FileHolding(const std::string& bytes)
{
    FILE* file = std::tmpfile();
    const int fd = dup(fileno(file));
    std::fclose(file);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// --- The input loop -----------------------------------------------------------------

struct InputCase
{
    const char* name;
    std::string bytes;
    bool stream;         // read from a descriptor; otherwise a text argument (position 2)
    std::string rows;    // the code points of the rows printed
    std::string error;   // empty: the input is sound
};

// Whatever the piece size, a character split between two reads or slices
// gives the same rows, offsets and messages.
TEST(HostInputPrinterTest, RowsAndErrorsWhateverThePieceSize)
{
    const InputCase cases[] = {
        {"whitespace skipped", "一 中\t\r\n文", true, "4E00 4E2D 6587", ""},
        {"byte-order mark at the start of a stream", "\xEF\xBB\xBF一", true, "4E00", ""},
        {"bad byte after a row", "一\xFF中", true, "4E00",
         "standard input is not valid UTF-8 at byte 3: byte 0xFF cannot start a character"},
        {"cut short at the end", "一中\xE4\xB8", false, "4E00 4E2D",
         "argument 2 is not valid UTF-8 at byte 6: character cut short at the end of the input"},
        {"missing continuation, at the byte quoted", "\xE4" "A", false, "",
         "argument 2 is not valid UTF-8 at byte 1: byte 0x41 where a continuation byte belongs"},
        {"empty", "", true, "", ""},
    };
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{5}, InputPrinter::kDefaultPiece}) {
        for (const InputCase& c : cases) {
            Printed printed;
            InputPrinter input(printed.Rows(), printed.Out(), piece);
            bool ok = false;
            if (c.stream) {
                const int fd = FileHolding(c.bytes);
                ok = input.PrintStream(fd, "standard input");
                close(fd);
            } else {
                ok = input.PrintArgument({c.bytes.c_str(), 2});
            }
            const std::string where = std::string(c.name) + ", pieces of " + std::to_string(piece);
            EXPECT_EQ(ok, c.error.empty()) << where;
            EXPECT_EQ(printed.RowNames(), c.rows) << where;
            EXPECT_EQ(input.Error().substr(0, c.error.size()), c.error) << where << ": " << input.Error();
            EXPECT_EQ(printed.Errors(), std::vector<std::string>{}) << where;
        }
    }
}

// A byte-order mark is skipped only at the very start of a stream: in an
// argument, or later on, it is a character outside the table.
TEST(HostInputPrinterTest, AByteOrderMarkElsewhereIsACharacter)
{
    Printed printed;
    InputPrinter input(printed.Rows(), printed.Out(), 1);
    const int fd = FileHolding("一\xEF\xBB\xBF");
    EXPECT_TRUE(input.PrintStream(fd, "standard input"));
    close(fd);
    EXPECT_TRUE(input.PrintArgument({"\xEF\xBB\xBF", 1}));
    EXPECT_EQ(printed.RowNames(), "4E00");
    const std::string outside = "quarvel-host: U+FEFF is outside the ruby table (U+4E00..U+9FA5); skipped";
    EXPECT_EQ(printed.Errors(), (std::vector<std::string>{outside, outside}));
}

TEST(HostInputPrinterTest, ANonBlockingPipeIsWaitedOn)
{
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_NONBLOCK), 0);
    std::thread writer([fd = pipeFds[1]] {
        for (const char* part : {"\xE4", "\xB8\x80", "中"}) {
            usleep(20 * 1000);
            EXPECT_GT(write(fd, part, std::char_traits<char>::length(part)), 0);
        }
        close(fd);
    });
    Printed printed;
    InputPrinter input(printed.Rows(), printed.Out());
    EXPECT_TRUE(input.PrintStream(pipeFds[0], "standard input")) << input.Error();
    writer.join();
    close(pipeFds[0]);
    EXPECT_EQ(printed.RowNames(), "4E00 4E2D");
}

TEST(HostInputPrinterTest, AReadErrorIsReportedAndFailedOutputStopsReading)
{
    {
        Printed printed;
        InputPrinter input(printed.Rows(), printed.Out());
        const int writeOnly = open("/dev/null", O_WRONLY);
        EXPECT_FALSE(input.PrintStream(writeOnly, "standard input"));
        close(writeOnly);
        EXPECT_EQ(input.Error(), "cannot read standard input: Bad file descriptor");
    }
    // Output to a full device fails at the first buffer that goes out;
    // reading stops there, long before the end of the input.
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += "一";
    const int fd = FileHolding(text);
    const int full = open("/dev/full", O_WRONLY);
    FakeData data;
    RowWriter out(full, 256);
    RowPrinter rows(data, out);
    InputPrinter input(rows, out, 1024);
    EXPECT_TRUE(input.PrintStream(fd, "standard input"));  // the input itself is sound
    EXPECT_TRUE(out.Failed());
    EXPECT_LE(lseek(fd, 0, SEEK_CUR), 2048);
    close(fd);
    close(full);
}

// --- The row printer --------------------------------------------------------------------

TEST(HostRowPrinterTest, OutsideTheTableTheFirstTenAreNamedAndTheRestCounted)
{
    Printed printed;
    std::vector<uint32_t> text{0x4E00, ' ', 'A'};
    for (uint32_t c = 0x3040; c < 0x3040 + 11; ++c)
        text.push_back(c);
    text.push_back(0x9FA5);
    printed.Rows().Print(text.data(), text.size());
    EXPECT_EQ(printed.Rows().Finish(), 1);
    EXPECT_EQ(printed.RowNames(), "4E00 9FA5");
    const std::vector<std::string> errors = printed.Errors();
    ASSERT_EQ(errors.size(), 11u);
    EXPECT_EQ(errors[0], "quarvel-host: U+0041 is outside the ruby table (U+4E00..U+9FA5); skipped");
    EXPECT_EQ(errors[9], "quarvel-host: U+3048 is outside the ruby table (U+4E00..U+9FA5); skipped");
    EXPECT_EQ(errors[10], "quarvel-host: 2 more characters outside the ruby table were skipped (12 in all)");
}

TEST(HostRowPrinterTest, APlugInThatFailsOnACharacterIsNamed)
{
    Printed printed;
    printed.Data().failOn = 0x4E01;
    const uint32_t text[] = {0x4E00, 0x4E01, 0x4E02};
    try {
        printed.Rows().Print(text, 3);
        ADD_FAILURE() << "no PlugInError";
    } catch (const PlugInError& e) {
        EXPECT_STREQ(e.what(), "the plug-in failed on U+4E01: no row today");
    }
    EXPECT_EQ(printed.RowNames(), "4E00");
    EXPECT_EQ(printed.Rows().Finish(), 0);
}

} // namespace

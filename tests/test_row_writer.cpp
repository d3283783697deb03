// RowWriter: rows in UTF-8 whatever the buffer, and a failed write that
// stops output for good.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/WideString.h"
#include "quarvel-host/RowWriter.h"

namespace {

std::string ReadAll(int fd)
{
    std::string text;
    lseek(fd, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    return text;
}

// Any value has a row, whatever the buffer: the name as long as it needs, and
// U+FFFD for a character that has no UTF-8 form.
TEST(HostRowWriterTest, RowsAreTheFieldsInUtf8WhateverTheBufferSize)
{
    const wchar_t longText[] = L"a string longer than eleven units, ü and 中";
    const wchar_t beyondBmp[] = {0x1F600, L'x', 0};
    const wchar_t loneSurrogate[] = {0xD800, L'y', 0};
    const WideString fields[] = {WideString(L"zhōng", -1), WideString(), WideString(longText, -1),
                                 WideString(beyondBmp, -1), WideString(loneSurrogate, -1),
                                 WideString("ZHONG1,04;", -1)};
    const std::string fieldText =
        "\tzhōng\t\ta string longer than eleven units, ü and 中\t\xF0\x9F\x98\x80x\t\xEF\xBF\xBDy\tZHONG1,04;\n";
    const struct { uint32_t codePoint; std::string start; } rows[] = {
        {0x4E2D, "U+4E2D\t中"},
        {0x41, "U+0041\tA"},
        {0x1F600, "U+1F600\t\xF0\x9F\x98\x80"},
        {0x10FFFF, "U+10FFFF\t\xF4\x8F\xBF\xBF"},
        {0xD800, "U+D800\t\xEF\xBF\xBD"},
        {0x110000, "U+110000\t\xEF\xBF\xBD"},
        {0xFFFFFFFF, "U+FFFFFFFF\t\xEF\xBF\xBD"},
    };
    std::string expected;
    for (const auto& row : rows)
        expected += row.start + fieldText;
    for (std::size_t capacity : {std::size_t{1}, std::size_t{17}, std::size_t{40}, RowWriter::kDefaultCapacity}) {
        FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        {
            RowWriter writer(fileno(file), capacity);
            for (const auto& row : rows)
                writer.WriteRow(row.codePoint, fields, 6);
            EXPECT_TRUE(writer.Flush());
        }
        EXPECT_EQ(ReadAll(fileno(file)), expected) << "capacity " << capacity;
        std::fclose(file);
    }
}

TEST(HostRowWriterTest, AFailedWriteStopsOutputForGood)
{
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    const int readOnly = open("/dev/null", O_RDONLY);
    ASSERT_GE(readOnly, 0);
    const struct { int fd; int error; } cases[] = {{full, ENOSPC}, {readOnly, EBADF}};
    for (const auto& c : cases) {
        RowWriter writer(c.fd, 64);
        const WideString field(L"yī", -1);
        writer.WriteRow(0x4E00, &field, 1);
        EXPECT_FALSE(writer.Failed());  // still in the buffer
        for (int i = 0; i < 10; ++i)
            writer.WriteRow(0x4E00, &field, 1);
        EXPECT_TRUE(writer.Failed());
        EXPECT_EQ(writer.Error(), c.error);
        writer.WriteText("more", 4);
        EXPECT_FALSE(writer.Flush());
        EXPECT_EQ(writer.Error(), c.error);
    }
    close(full);
    close(readOnly);
}

} // namespace

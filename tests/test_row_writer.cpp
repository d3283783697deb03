// RowWriter: rows in UTF-8 whatever the buffer, one line of eight fields each
// whatever the plug-in's strings hold, and a failed write that stops output
// for good.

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

// Any value has a row, whatever the buffer: the name as long as it needs, a
// surrogate as escapes of the bytes it would have, and U+FFFD for a value
// beyond U+10FFFF.
TEST(HostRowWriterTest, RowsAreTheFieldsInUtf8WhateverTheBufferSize)
{
    const wchar_t longText[] = L"a string longer than eleven units, ü and 中";
    const wchar_t beyondBmp[] = {0x1F600, L'x', 0};
    const wchar_t loneSurrogate[] = {0xD800, L'y', 0};
    const WideString fields[] = {WideString(L"zhōng", -1), WideString(), WideString(longText, -1),
                                 WideString(beyondBmp, -1), WideString(loneSurrogate, -1),
                                 WideString("ZHONG1,04;", -1)};
    const std::string fieldText =
        "\tzhōng\t\ta string longer than eleven units, ü and 中\t\xF0\x9F\x98\x80x\t\\xed\\xa0\\x80y\tZHONG1,04;\n";
    const struct { uint32_t codePoint; std::string start; } rows[] = {
        {0x4E2D, "U+4E2D\t中"},
        {0x41, "U+0041\tA"},
        {0x1F600, "U+1F600\t\xF0\x9F\x98\x80"},
        {0x10FFFF, "U+10FFFF\t\xF4\x8F\xBF\xBF"},
        {0xD800, "U+D800\t\\xed\\xa0\\x80"},
        {0x09, "U+0009\t\\t"},
        {0x5C, "U+005C\t\\\\"},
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

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1)
        parts.push_back(text.substr(start, end - start));
    parts.push_back(text.substr(start));
    return parts;
}

// A string's text as a row shows it: a backslash doubled; each byte of a C0
// control, DEL, a C1 control, a bidirectional control or a lone surrogate (the
// bytes it would have) escaped as messages escape them; the rest as it is.
// Whatever the strings hold, each row is one line of eight fields, through the
// fast path (a field with room in the buffer) and the slow one.
TEST(HostRowWriterTest, EachRowIsOneLineOfEightFieldsWhateverTheStringsHold)
{
    struct Case { const char* name; std::wstring text; std::string shown; };
    std::vector<Case> cases = {
        {"a forged row", L"x\ty\nU+9999\tz", "x\\ty\\nU+9999\\tz"},
        {"carriage return", L"a\rb", "a\\x0db"},
        {"other C0 controls", L"\x01\x1b[2J\x1f", "\\x01\\x1b[2J\\x1f"},
        {"DEL", L"\x7f", "\\x7f"},
        {"backslash", L"\\x41\\", "\\\\x41\\\\"},
        {"C1 controls", L"\x80\x85\x9b" L"2J\x9f", "\\xc2\\x80\\xc2\\x85\\xc2\\x9b2J\\xc2\\x9f"},
        {"bidirectional controls", L"\x202a\x202e\x2066\x2069",
         "\\xe2\\x80\\xaa\\xe2\\x80\\xae\\xe2\\x81\\xa6\\xe2\\x81\\xa9"},
        {"their neighbours", L" ~\xa0\x2029\x202f\x2065\x206a", " ~\xc2\xa0\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
        {"a lone high surrogate", L"\xd800y\xdbff", "\\xed\\xa0\\x80y\\xed\\xaf\\xbf"},
        {"a lone low surrogate", L"\xdc00\xdfff\xd800", "\\xed\\xb0\\x80\\xed\\xbf\\xbf\\xed\\xa0\\x80"},
        {"a surrogate pair", L"\xd83d\xde00", "\xf0\x9f\x98\x80"},
        {"a replacement character", L"\xfffd", "\xef\xbf\xbd"},
        {"CJK and marked letters", L"中文 zhōng ㄓㄨㄥ", "中文 zhōng ㄓㄨㄥ"},
        {"a long field with escapes", L"", ""},
    };
    // More units than the worst case lets the default buffer take whole.
    for (int i = 0; i < 1500; ++i) {
        cases.back().text += L"a\t\\\x202e中";
        cases.back().shown += "a\\t\\\\\\xe2\\x80\\xae中";
    }
    for (std::size_t capacity : {std::size_t{1}, RowWriter::kDefaultCapacity}) {
        FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        {
            RowWriter writer(fileno(file), capacity);
            for (const Case& c : cases) {
                const WideString text(c.text.data(), static_cast<int>(c.text.size()));
                const WideString fields[] = {WideString("yi", -1), text, text, text, text, WideString("1", -1)};
                writer.WriteRow(0x4E00, fields, 6);
            }
            EXPECT_TRUE(writer.Flush());
        }
        const std::vector<std::string> lines = Split(ReadAll(fileno(file)), '\n');
        std::fclose(file);
        ASSERT_EQ(lines.size(), cases.size() + 1) << "capacity " << capacity;
        EXPECT_EQ(lines.back(), "");
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const std::string shown = cases[i].shown;
            EXPECT_EQ(lines[i], "U+4E00\t一\tyi\t" + shown + "\t" + shown + "\t" + shown + "\t" + shown + "\t1")
                << cases[i].name << ", capacity " << capacity;
            EXPECT_EQ(Split(lines[i], '\t').size(), 8u) << cases[i].name << ", capacity " << capacity;
        }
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

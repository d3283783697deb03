// Messages: what a message shows of the text it is given, read as UTF-8 across
// its parts, and how a line longer than the buffer goes out.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "quarvel-host/Messages.h"

#include "tests/RefusingNew.h"
#include "tests/Utf8Reference.h"

namespace {

// What `call` writes on standard error, one string for each write(2): standard
// error is a packet socket for the while, which keeps the writes apart.
template <typename Call>
std::vector<std::string> WritesOf(Call call)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends) != 0) {
        ADD_FAILURE() << "no socket pair";
        return {};
    }
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(ends[1], STDERR_FILENO);
    close(ends[1]);
    call();
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::vector<std::string> writes;
    static char buf[1 << 16];
    for (ssize_t n; (n = recv(ends[0], buf, sizeof buf, 0)) > 0;)
        writes.emplace_back(buf, static_cast<std::size_t>(n));
    close(ends[0]);
    return writes;
}

std::string Joined(const std::vector<std::string>& writes)
{
    std::string all;
    for (const std::string& w : writes)
        all += w;
    return all;
}

struct MessageCase
{
    const char* name;
    std::vector<const char*> parts;  // up to three
    std::string shown;               // between "quarvel-host: " and the line break
};

TEST(HostMessagesTest, WhatEachTextShows)
{
    const MessageCase cases[] = {
        {"plain text", {"a/b c.so: 中文 ō 😀 ‛ \xC2\xA0"}, "a/b c.so: 中文 ō 😀 ‛ \xC2\xA0"},
        {"C0 controls and DEL", {"a\nb\tc\r\x1b[2J\x7f\x01"}, "a\\nb\\tc\\x0d\\x1b[2J\\x7f\\x01"},
        {"C1 controls: each end and CSI", {"\xC2\x80|\xC2\x9F|-\xC2\x9B" "31m"},
         "\\xc2\\x80|\\xc2\\x9f|-\\xc2\\x9b31m"},
        {"beside C1: DEL and U+00A0", {"\x7f\xC2\xA0"}, "\\x7f\xC2\xA0"},
        {"bidirectional formatting: each end of both ranges", {"\xE2\x80\xAA|\xE2\x80\xAE|\xE2\x81\xA6|\xE2\x81\xA9"},
         "\\xe2\\x80\\xaa|\\xe2\\x80\\xae|\\xe2\\x81\\xa6|\\xe2\\x81\\xa9"},
        {"beside them: U+2029, U+202F, U+2065, U+206A", {"\xE2\x80\xA9|\xE2\x80\xAF|\xE2\x81\xA5|\xE2\x81\xAA"},
         "\xE2\x80\xA9|\xE2\x80\xAF|\xE2\x81\xA5|\xE2\x81\xAA"},
        {"lone continuation bytes, a raw CSI among them", {"a\x9B" "b\x80\xBF"}, "a\\x9bb\\x80\\xbf"},
        {"bytes that start no character", {"\xC0\xAF|\xC1\xBF|\xF5\x80|\xFF"}, "\\xc0\\xaf|\\xc1\\xbf|\\xf5\\x80|\\xff"},
        {"overlong forms", {"\xE0\x80\xAF|\xE0\x9F\xBF|\xF0\x8F\xBF\xBF"},
         "\\xe0\\x80\\xaf|\\xe0\\x9f\\xbf|\\xf0\\x8f\\xbf\\xbf"},
        {"surrogates and beyond U+10FFFF", {"\xED\xA0\x80|\xED\xBF\xBF|\xF4\x90\x80\x80"},
         "\\xed\\xa0\\x80|\\xed\\xbf\\xbf|\\xf4\\x90\\x80\\x80"},
        {"beside them: U+D7FF, U+E000, U+10FFFF", {"\xED\x9F\xBF|\xEE\x80\x80|\xF4\x8F\xBF\xBF"},
         "\xED\x9F\xBF|\xEE\x80\x80|\xF4\x8F\xBF\xBF"},
        {"characters cut short, each by what follows", {"\xE4\xB8x\xF0\x9F\x98\xE4\xB8\xAD\xE2\x80\xC2\x9B\xE4\n"},
         "\\xe4\\xb8x\\xf0\\x9f\\x98中\\xe2\\x80\\xc2\\x9b\\xe4\\n"},
        {"a character cut short by the end of the message", {"ab\xE4\xB8"}, "ab\\xe4\\xb8"},
        {"a character split across parts", {"\xE4", "\xB8\xAD", "\xF0\x9F\x98"}, "中\\xf0\\x9f\\x98"},
        {"four bytes split across three parts", {"\xF0", "\x9F\x98", "\x80"}, "😀"},
        {"CSI split across parts", {"-\xC2", "\x9B" "31m"}, "-\\xc2\\x9b31m"},
        {"an override split around a null part", {"\xE2\x80", nullptr, "\xAE"}, "\\xe2\\x80\\xae"},
        {"a character cut short by the next part", {"\xE4\xB8", "x"}, "\\xe4\\xb8x"},
        {"null and empty parts", {nullptr, "", "a"}, "a"},
        {"nothing", {}, ""},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LE(c.parts.size(), 3u);
        const char* p[3] = {nullptr, nullptr, nullptr};
        for (std::size_t k = 0; k < c.parts.size(); ++k)
            p[k] = c.parts[k];
        EXPECT_EQ(Joined(WritesOf([&] { WriteMessage({p[0], p[1], p[2]}); })), "quarvel-host: " + c.shown + "\n");
    }
}

// A write that ends inside an escape: the last backslash without all of its
// escape after it (the text written here has no backslash of its own).
bool EndsInsideEscape(const std::string& write)
{
    const std::size_t at = write.rfind('\\');
    if (at == std::string::npos)
        return false;
    const std::size_t after = write.size() - at;
    return at + 1 == write.size() || (write[at + 1] == 'x' ? after < 4 : after < 2);
}

// A line several times the buffer's size, of characters shown as they are
// and escaped ones of every width, moved along a byte at a time so that each
// kind meets the end of the buffer at each of its bytes: it goes out in
// several writes, none of which ends inside a character or an escape.
TEST(HostMessagesTest, LongLineGoesOutInWholeCharactersAndEscapes)
{
    const std::pair<std::string, std::string> units[] = {
        {"中", "中"}, {"\xC2\x9B", "\\xc2\\x9b"}, {"😀", "😀"}, {"\xE2\x80\xAE", "\\xe2\\x80\\xae"},
        {"\x9B", "\\x9b"}, {"\n", "\\n"}, {"ō", "ō"}, {"\xE4\xB8", "\\xe4\\xb8"}, {"x", "x"},
    };
    for (std::size_t shift = 0; shift < 16; ++shift) {
        SCOPED_TRACE("shifted by " + std::to_string(shift));
        std::string text(shift, 'a');
        std::string shown = text;
        while (shown.size() < 2000) {
            for (const auto& unit : units) {
                text += unit.first;
                shown += unit.second;
            }
        }
        const std::vector<std::string> writes = WritesOf([&] { WriteMessage({text.c_str()}); });
        const std::string joined = Joined(writes);
        const std::string expected = "quarvel-host: " + shown + "\n";
        std::size_t at = 0;
        while (at < joined.size() && at < expected.size() && joined[at] == expected[at])
            ++at;
        ASSERT_EQ(joined.size(), at) << "first difference at byte " << at << ": \"" << joined.substr(at, 40)
                                     << "\" where \"" << expected.substr(at, 40) << "\" belongs";
        ASSERT_EQ(expected.size(), at) << "the line ends early";
        EXPECT_GT(writes.size(), 3u);
        for (std::size_t k = 0; k < writes.size(); ++k) {
            ASSERT_TRUE(DecodeWhole(writes[k]).ok) << "write " << k << " splits a character";
            ASSERT_FALSE(EndsInsideEscape(writes[k])) << "write " << k << " splits an escape";
        }
    }
}

// It may run where allocating is not safe: with operator new refusing, a
// long line of every kind of text still goes out.
TEST(HostMessagesDeathTest, AllocatesNothing)
{
    std::string text;
    for (int k = 0; k < 200; ++k)
        text += "中\xC2\x9B\xE2\x81\xA6\x9B\n\xE4\xB8x";
    EXPECT_EXIT(
        {
            RefuseNew(true);
            WriteMessage({"a ", text.c_str(), " b"});
            RefuseNew(false);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "\\\\xe2\\\\x81\\\\xa6\\\\x9b\\\\n\\\\xe4\\\\xb8x b");
}

} // namespace

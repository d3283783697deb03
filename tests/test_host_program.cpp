// The host program against a good plug-in, a missing file, a library without
// GetPlugIn, and bad input.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

struct Result
{
    int status = -1;
    std::string out;
};

// Runs a shell command line; standard error joins standard output when asked.
Result RunShell(const std::string& command)
{
    Result result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0)
        result.out.append(buf.data(), n);
    const int raw = pclose(pipe);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return result;
}

const std::string kHost = QUARVEL_HOST;

TEST(HostProgramTest, PrintsOneLinePerCharacterFromTheBuiltBundle)
{
    const Result r = RunShell(kHost + " 中文 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.rfind("U+4E2D\t中\t", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nU+6587\t文\t"), std::string::npos) << r.out;
    // Eight tab-separated columns on each line.
    size_t lines = 0;
    size_t tabs = 0;
    for (char ch : r.out) {
        lines += ch == '\n';
        tabs += ch == '\t';
    }
    EXPECT_EQ(lines, 2u);
    EXPECT_EQ(tabs, 14u);
}

TEST(HostProgramTest, ReadsStandardInputAndLoadsAnExplicitPlugin)
{
    const Result r = RunShell("printf '一\\n' | " + kHost + " --plugin " BUNDLE_EXECUTABLE " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.rfind("U+4E00\t一\t", 0), 0u) << r.out;
}

TEST(HostProgramTest, AllPrintsEveryRow)
{
    const Result r = RunShell(kHost + " --all | wc -l");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(std::stoi(r.out), 20902);
}

TEST(HostProgramTest, CharacterOutsideTheTableIsReportedAndTheRunGoesOn)
{
    const Result r = RunShell(kHost + " 'A一' 2>&1");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("U+0041 is outside the ruby table"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("U+4E00\t一\t"), std::string::npos) << r.out;
}

TEST(HostProgramTest, LoadFailuresAreClearErrors)
{
    struct Case { std::string args; std::string message; };
    const Case cases[] = {
        {"--plugin /nonexistent/Corvane2022 一", "cannot load plug-in /nonexistent/Corvane2022"},
        {"--plugin " NO_ENTRY_FIXTURE " 一", "does not export GetPlugIn"},
        {"--plugin", "usage:"},
        {"--bogus", "unknown option --bogus"},
    };
    for (const Case& c : cases) {
        const Result r = RunShell(kHost + " " + c.args + " 2>&1 </dev/null");
        EXPECT_EQ(r.status, 2) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << "\n" << r.out;
    }
}

TEST(HostProgramTest, InvalidUtf8IsRefused)
{
    const char* inputs[] = {
        "'\\377'",            // not a lead byte
        "'\\344\\270'",       // cut short
        "'\\355\\240\\200'",  // an encoded surrogate
        "'\\300\\200'",       // overlong
    };
    for (const char* input : inputs) {
        const Result r = RunShell(std::string("printf ") + input + " | " + kHost + " 2>&1");
        EXPECT_EQ(r.status, 2) << input << "\n" << r.out;
        EXPECT_NE(r.out.find("not valid UTF-8"), std::string::npos) << input << "\n" << r.out;
    }
}

} // namespace

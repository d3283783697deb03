// Options: the command line of quarvel-host, its default plug-in path and
// its usage text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarvel-host/Options.h"

namespace {

// One command line and the parse it must give; when `error` is non-empty, the loop checks only
// that fragment and skips every other field.
struct OptionsCase
{
    std::vector<const char*> args;  // after the program name
    std::string error;              // a fragment of the usage error; empty: sound
    bool help = false;
    bool all = false;
    std::string plugin;
    // Indices into argv, where the program name is 0. For example, {"--plugin", "a.so", "中"} puts
    // the text at 3, because "--plugin" and its value take 1 and 2.
    std::vector<int> textPositions;
};

TEST(HostOptionsTest, CommandLines)
{
    // After "--", everything counts as text, even "-x", "--all" and "-", which gives positions 2,
    // 3 and 4. With -h or --help, "--all x" is accepted, although "--all 中" on its own is an
    // error.
    const OptionsCase cases[] = {
        {{}, "", false, false, "", {}},
        {{"中", "文"}, "", false, false, "", {1, 2}},
        {{"--plugin", "a.so", "中"}, "", false, false, "a.so", {3}},
        {{"--plugin=b/c.so", "--all"}, "", false, true, "b/c.so", {}},
        {{"--plugin", "--all"}, "", false, false, "--all", {}},  // the value, whatever it looks like
        {{"-h"}, "", true, false, "", {}},
        {{"--help", "--all", "x"}, "", true, true, "", {3}},  // help wins
        {{"--", "-x", "--all", "-"}, "", false, false, "", {2, 3, 4}},
        {{"--plugin"}, "--plugin needs a value", false, false, "", {}},
        {{"--plugin", ""}, "the path is empty", false, false, "", {}},
        {{"--plugin="}, "the path is empty", false, false, "", {}},
        {{"-x"}, "unknown option -x", false, false, "", {}},
        {{"-"}, "unknown option -", false, false, "", {}},
        {{"--all=1"}, "unknown option --all=1", false, false, "", {}},
        {{"--all", "中"}, "--all prints every row; it takes no text", false, false, "", {}},
        {{"--all", "--", "中"}, "it takes no text", false, false, "", {}},
    };
    for (const OptionsCase& c : cases) {
        // The program name goes first so that argv matches what main would see, and so that text
        // positions index straight into it.
        std::vector<const char*> argv{"quarvel-host"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // Each argument is shown in brackets, for example " [--plugin] []", so that an empty
        // argument can still be seen in a failure message.
        std::string line;
        for (const char* a : c.args)
            line += std::string(" [") + a + "]";
        const ParsedOptions parsed = ParseOptions(static_cast<int>(argv.size()), argv.data());
        if (!c.error.empty()) {
            // The match is by substring, so the parser's message may carry more than the expected
            // fragment.
            EXPECT_NE(parsed.error.find(c.error), std::string::npos) << line << ": " << parsed.error;
            continue;
        }
        // ASSERT leaves the whole test on an unexpected error, so the cases after it are not run.
        ASSERT_EQ(parsed.error, "") << line;
        EXPECT_EQ(parsed.options.help, c.help) << line;
        EXPECT_EQ(parsed.options.all, c.all) << line;
        EXPECT_EQ(parsed.options.pluginPath, c.plugin) << line;
        std::vector<int> positions;
        for (const Options::Text& t : parsed.options.texts) {
            positions.push_back(t.position);
            // A text's bytes must equal the argv entry at its recorded position.
            EXPECT_EQ(t.bytes, argv[static_cast<std::size_t>(t.position)]) << line;
        }
        EXPECT_EQ(positions, c.textPositions) << line;
    }
}

TEST(HostOptionsTest, TheDefaultPlugInIsBesideTheProgramAndTheUsageGivesTheExitCodes)
{
    // The default: beside the program's own directory, never relative.
    const std::string bundle = "Corvane2022.QuarvelPlugin/Versions/A/Corvane2022";
    // The result goes up from the program's directory to its parent and appends the bundle. For
    // example, "/w/build/bin/quarvel-host" has directory "/w/build/bin", its parent is "/w/build",
    // and the result is "/w/build/" plus the bundle.
    EXPECT_EQ(DefaultPlugInPath("/w/build/bin/quarvel-host"), "/w/build/" + bundle);
    EXPECT_EQ(DefaultPlugInPath("/bin/quarvel-host"), "/" + bundle);
    // The empty result is expected for programs whose directory is the root, for relative paths
    // and for the empty string.
    for (const char* unknown : {"/quarvel-host", "/memfd:quarvel-host (deleted)", "bin/quarvel-host", "quarvel-host", ""})
        EXPECT_EQ(DefaultPlugInPath(unknown), "") << unknown;
    const std::string usage = UsageText();
    // "; 1 " and "; 2 " include their spaces, so each exit status must be listed as its own item
    // after a semicolon.
    for (const char* part : {"--plugin PATH", "--all", "--help", "byte-order", "CR and LF", "Exit status: 0",
                             "; 1 ", "; 2 "})
        EXPECT_NE(usage.find(part), std::string::npos) << part;
}

} // namespace

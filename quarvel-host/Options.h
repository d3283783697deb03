// The command line of quarvel-host.
#pragma once

#include <string>
#include <vector>

struct Options
{
    bool help = false;        // --help or -h: print the usage, nothing else
    bool all = false;         // --all: every row of the table
    std::string pluginPath;   // --plugin PATH as given; empty: the bundle built next to the program
    // The text arguments and their positions on the command line (1 = the
    // first argument); none means standard input.
    struct Text
    {
        const char* bytes;
        int position;
    };
    std::vector<Text> texts;
};

struct ParsedOptions
{
    Options options;
    std::string error;  // a usage error; empty when the command line is sound
};

ParsedOptions ParseOptions(int argc, const char* const* argv);

// The usage text, ending in a newline.
const char* UsageText();

// The bundle built next to the program whose absolute path is `program` (as
// /proc/self/exe gives it): <build>/bin/quarvel-host ->
// <build>/Corvane2022.QuarvelPlugin/Versions/A/Corvane2022. Empty when the
// program's directory is unknown: `program` is not an absolute path, or the
// program is in "/", with no directory above its own.
std::string DefaultPlugInPath(const std::string& program);

/*
 * Turns the command line into Options or a usage error, gives the usage text, and derives the
 * default plug-in path from the program's absolute path. ParseOptions walks argv once, in order,
 * and keeps each text argument's position in argv. The first bad option stops the walk, and its
 * reason lands in error.
 */
#include "quarvel-host/Options.h"

#include <cstring>

ParsedOptions ParseOptions(int argc, const char* const* argv)
{
    ParsedOptions parsed;
    Options& options = parsed.options;
    // Records the reason and hands back what was gathered so far; callers tell a refusal only by a
    // non-empty error.
    auto refuse = [&](std::string why) {
        parsed.error = std::move(why);
        return parsed;
    };
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // An empty argument is text, since its first byte is the terminating NUL; a lone "-" falls
        // through to the unknown-option branch.
        if (optionsEnded || arg[0] != '-') {
            options.texts.push_back({arg, i});
        } else if (std::strcmp(arg, "--") == 0) {
            optionsEnded = true;
        } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            options.help = true;
        } else if (std::strcmp(arg, "--all") == 0) {
            options.all = true;
        } else if (std::strcmp(arg, "--plugin") == 0 || std::strncmp(arg, "--plugin=", 9) == 0) {
            // Byte 8 tells the two forms apart: "--plugin" has its NUL there, "--plugin=PATH" has
            // '='. The separate form takes the next argument even if it starts with '-', and a
            // later --plugin replaces an earlier one.
            if (arg[8] == '=') {
                options.pluginPath = arg + 9;
            } else if (i + 1 < argc) {
                options.pluginPath = argv[++i];
            } else {
                return refuse("--plugin needs a value: the path of a plug-in file");
            }
            // "--plugin=" or an empty next argument would leave pluginPath empty, which means the
            // default bundle, so it is refused here.
            if (options.pluginPath.empty())
                return refuse("--plugin needs a value: the path is empty");
        } else {
            return refuse(std::string("unknown option ") + arg +
                          " (text that starts with '-' goes after --)");
        }
    }
    // Help skips the --all check only; an unknown option anywhere has already returned a refusal.
    if (options.help)
        return parsed;
    if (options.all && !options.texts.empty())
        return refuse("--all prints every row; it takes no text");
    return parsed;
}

const char* UsageText()
{
    return "usage: quarvel-host [--plugin PATH] [--all] [--] [TEXT...]\n"
           "Prints the ruby row of every character of TEXT, or of standard input when\n"
           "there is no TEXT: U+XXXX, the character, then pinyin, capitalised pinyin,\n"
           "upper-case pinyin, zhuyin, stroke count and sort key, tab-separated.\n"
           "Input is UTF-8; spaces, tabs, CR and LF are skipped, and so is a byte-order\n"
           "mark at the very start of standard input.\n"
           "\n"
           "  --all          print every row, U+4E00..U+9FA5 (no TEXT)\n"
           "  --plugin PATH  load the plug-in file PATH (also --plugin=PATH) instead of\n"
           "                 the bundle built next to this program; a PATH without a\n"
           "                 slash is a file in the current directory\n"
           "  -h, --help     print this text\n"
           "  --             end of options: later arguments are TEXT, even \"-\" or \"-x\"\n"
           "\n"
           "Exit status: 0 every character was printed; 1 some characters are outside\n"
           "the table (each of the first ten is named on standard error); 2 a usage,\n"
           "input, plug-in or output error.\n";
}

std::string DefaultPlugInPath(const std::string& program)
{
    // A relative or empty path gives no directory to start from.
    if (program.empty() || program[0] != '/')
        return "";
    const std::size_t own = program.rfind('/');  // the end of the program's directory
    // The program sits in "/" itself, as in "/quarvel-host", so there is no directory above its
    // own.
    if (own == 0)
        return "";
    // For "/opt/b/bin/quarvel-host", own is 10 and above is 6, giving "/opt/b/" plus the bundle
    // path; for "/bin/x", above is 0, giving "/".
    const std::size_t above = program.rfind('/', own - 1);
    return program.substr(0, above + 1) + "Corvane2022.QuarvelPlugin/Versions/A/Corvane2022";
}

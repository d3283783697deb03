// quarvel-host run as a separate process, with its standard descriptors,
// limits, signal mask and environment set up case by case; what it wrote
// and how it ended.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class Input { Empty, Text, Directory, Closed };
enum class Output { Captured, DevFull, Closed, BrokenPipe };

struct HostRun
{
    std::vector<std::string> args;
    Input input = Input::Empty;
    std::string text;          // Input::Text: written to a pipe `repeat` times
    std::size_t repeat = 1;    // kEndless: until the program stops reading
    bool inputStaysOpen = false;  // Input::Text: the pipe stays open, for more, until the program ends
    Output output = Output::Captured;
    std::string directory;     // the working directory; empty: this one
    // Run from an unnamed copy of the program (a memfd), whose own directory
    // is unknown: its path is "/memfd:... (deleted)".
    bool unnamed = false;
    std::size_t addressSpaceKiB = 0;  // RLIMIT_AS; 0: as inherited
    std::size_t fileSizeKiB = 0;      // RLIMIT_FSIZE; 0: as inherited
    std::size_t openFiles = 0;        // RLIMIT_NOFILE, with only 0, 1 and 2 open; 0: as inherited
    std::string program = QUARVEL_HOST;  // the program file run
    std::vector<std::string> environment;  // NAME=value, added to this one's
    std::vector<int> blockedSignals;  // blocked in the signal mask it inherits
    unsigned timeoutSeconds = 120;    // then SIGALRM ends a program that hangs
};

constexpr std::size_t kEndless = SIZE_MAX;

struct Outcome
{
    int status = -1;           // exit status, or 128 + signal
    std::string out;
    std::string err;
    long maxRssKiB = 0;
};

// Runs quarvel-host as `run` says.
Outcome RunHost(const HostRun& run);

// A directory of its own under /tmp, removed with what it holds.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path;
};

// The bytes of the file at `path`; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Writes `bytes` to the file at `path`, failing the test where it cannot.
void WriteFile(const std::string& path, const std::string& bytes);
// The line breaks in `text`.
std::size_t CountLines(const std::string& text);

/*
 * Runs the host program in a forked child and returns how it ended. Before the child starts the
 * program, it rewires descriptors 0 to 2, applies resource limits, the signal mask and extra
 * environment. The parent meanwhile feeds any input text, waits, and reads the captured stdout and
 * stderr files from a TempDir that is removed when RunHost returns. Pipes and the memfd are made
 * before fork so that both sides share them, and the parent closes its own copies.
 */
#include "tests/HostRun.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

TempDir::TempDir()
{
    char name[] = "/tmp/quarvel-host-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in the local buffer, and the result is copied into `path` before
    // the buffer goes out of scope.
    path = mkdtemp(name);
}

TempDir::~TempDir()
{
    std::system(("rm -rf '" + path + "'").c_str());
}

std::string ReadFile(const std::string& path)
{
    std::string text;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return text;
    std::array<char, 65536> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0)
        text.append(buf.data(), n);
    std::fclose(f);
    return text;
}

Outcome RunHost(const HostRun& run)
{
    TempDir temp;
    const std::string outPath = temp.path + "/out";
    const std::string errPath = temp.path + "/err";
    int inPipe[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    // A failed pipe returns a default Outcome, so the status reads -1.
    if (run.input == Input::Text && pipe(inPipe) != 0)
        return {};
    if (run.output == Output::BrokenPipe && pipe(outPipe) != 0)
        return {};
    // argv points into argStrings, which must live until exec. argv[0] is the program path, and
    // the trailing null ends the list as execv requires.
    std::vector<std::string> argStrings{run.program};
    argStrings.insert(argStrings.end(), run.args.begin(), run.args.end());
    std::vector<char*> argv;
    for (std::string& a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int program = -1;
    if (run.unnamed) {
        const std::string image = ReadFile(run.program);
        // MFD_CLOEXEC keeps the copy's descriptor from staying open in the program once fexecve
        // has started it.
        program = memfd_create("quarvel-host", MFD_CLOEXEC);
        if (program < 0 || write(program, image.data(), image.size()) != static_cast<ssize_t>(image.size())) {
            ADD_FAILURE() << "cannot copy " << run.program << " into a memfd";
            return {};
        }
    }

    const pid_t pid = fork();
    if (pid == 0) {
        // A hang fails the test instead of stopping it.
        alarm(run.timeoutSeconds);
        // The child inherits the parent's SIGPIPE disposition, so it is set explicitly. With
        // BrokenPipe ignored, a write to the reader-less pipe fails with EPIPE instead of killing
        // the program.
        signal(SIGPIPE, run.output == Output::BrokenPipe ? SIG_IGN : SIG_DFL);
        sigset_t blocked;
        sigemptyset(&blocked);
        for (int signalNumber : run.blockedSignals)
            sigaddset(&blocked, signalNumber);
        // SIG_SETMASK replaces the whole mask, so only the listed signals are blocked, and the
        // mask survives exec.
        sigprocmask(SIG_SETMASK, &blocked, nullptr);
        switch (run.input) {
        case Input::Empty: dup2(open("/dev/null", O_RDONLY), 0); break;
        case Input::Text: dup2(inPipe[0], 0); close(inPipe[0]); close(inPipe[1]); break;
        case Input::Directory: dup2(open("/", O_RDONLY | O_DIRECTORY), 0); break;
        case Input::Closed: close(0); break;
        }
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        switch (run.output) {
        case Output::Captured: dup2(open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1); break;
        case Output::DevFull: dup2(open("/dev/full", O_WRONLY), 1); break;
        case Output::Closed: close(1); break;
        case Output::BrokenPipe: dup2(outPipe[1], 1); close(outPipe[0]); close(outPipe[1]); break;
        }
        dup2(err, 2);
        // A setup failure exits with 126 and a failed exec with 127.
        if (!run.directory.empty() && chdir(run.directory.c_str()) != 0)
            _exit(126);
        if (run.addressSpaceKiB != 0) {
            // Limits are given in KiB: 65536 becomes 67,108,864 bytes for both the soft and hard
            // limit.
            const rlim_t bytes = static_cast<rlim_t>(run.addressSpaceKiB) * 1024;
            const rlimit limit{bytes, bytes};
            if (setrlimit(RLIMIT_AS, &limit) != 0)
                _exit(126);
        }
        if (run.fileSizeKiB != 0) {
            const rlim_t bytes = static_cast<rlim_t>(run.fileSizeKiB) * 1024;
            const rlimit limit{bytes, bytes};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(126);
        }
        if (run.openFiles != 0) {
            // Closing descriptors 3 to 1023 leaves only 0, 1, 2 and the memfd open, so the NOFILE
            // limit is measured from those. The memfd must stay open for fexecve.
            for (int fd = 3; fd < 1024; ++fd) {
                if (fd != program)
                    close(fd);
            }
            const rlimit limit{run.openFiles, run.openFiles};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
                _exit(126);
        }
        // putenv keeps the pointer itself; the strings belong to `run`, which lasts until exec
        // copies the environment.
        for (const std::string& setting : run.environment)
            putenv(const_cast<char*>(setting.c_str()));
        if (program >= 0)
            fexecve(program, argv.data(), environ);
        else
            execv(argv[0], argv.data());
        _exit(127);
    }
    if (program >= 0)
        close(program);
    if (run.output == Output::BrokenPipe) {
        close(outPipe[0]);  // no reader from the start
        close(outPipe[1]);
    }
    if (run.input == Input::Text) {
        close(inPipe[0]);
        // The host may stop reading early: a write to it fails, and the test goes on.
        const auto oldPipe = signal(SIGPIPE, SIG_IGN);
        bool reading = true;
        // With kEndless the text is sent again and again until a write fails. A short write
        // continues from where it stopped, and EINTR retries.
        for (std::size_t i = 0; i < run.repeat && reading; ++i) {
            const char* p = run.text.data();
            std::size_t left = run.text.size();
            while (left > 0) {
                const ssize_t n = write(inPipe[1], p, left);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    reading = false;
                    break;
                }
                p += n;
                left -= static_cast<std::size_t>(n);
            }
        }
        // Closing the write end gives the program end of input. With inputStaysOpen it is held
        // until wait4 returns, so the program never sees that end while it runs.
        if (!run.inputStaysOpen)
            close(inPipe[1]);
        signal(SIGPIPE, oldPipe);
    }
    Outcome outcome;
    int raw = 0;
    struct rusage usage{};
    // wait4 also fills in rusage, which is the source of the peak resident size. It blocks until
    // the child ends, which the child's alarm bounds.
    const bool ended = wait4(pid, &raw, 0, &usage) == pid;
    if (run.input == Input::Text && run.inputStaysOpen)
        close(inPipe[1]);
    if (!ended)
        return outcome;
    // An exit of 3 gives 3; death by SIGALRM (14) gives 142.
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    outcome.maxRssKiB = usage.ru_maxrss;
    // The captured files are read before `temp` removes them on return.
    outcome.out = ReadFile(outPath);
    outcome.err = ReadFile(errPath);
    return outcome;
}

std::size_t CountLines(const std::string& text)
{
    // Only '\n' counts, so "a\nb" gives 1.
    std::size_t lines = 0;
    for (char ch : text)
        lines += ch == '\n';
    return lines;
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    // On failure, ASSERT_NE returns from this function before fwrite can use a null FILE.
    ASSERT_NE(f, nullptr) << path;
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size()) << path;
    std::fclose(f);
}


// Runs a fuzz target's entry point once on each input given, without
// libFuzzer: each file named, and each file in a directory named. A broken
// answer aborts inside the entry point. Fails when a path is missing or a
// directory holds no file, so that an empty or misplaced corpus is never a
// pass.
//
//   fuzz_utf8_replay PATH...

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace fs = std::filesystem;

namespace {

// The files a path names, in order: the path itself or the files in it.
bool Inputs(const fs::path& path, std::vector<fs::path>& files)
{
    std::error_code error;
    if (fs::is_regular_file(path, error)) {
        files.push_back(path);
        return true;
    }
    if (!fs::is_directory(path, error)) {
        std::fprintf(stderr, "replay: %s: %s\n", path.c_str(),
                     fs::exists(path, error) ? "neither a file nor a directory" : "no such file or directory");
        return false;
    }
    std::vector<fs::path> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(path, error)) {
        if (entry.is_regular_file(error))
            found.push_back(entry.path());
    }
    if (error) {
        std::fprintf(stderr, "replay: cannot list %s: %s\n", path.c_str(), error.message().c_str());
        return false;
    }
    if (found.empty()) {
        std::fprintf(stderr, "replay: %s holds no file\n", path.c_str());
        return false;
    }
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        if (!Inputs(argv[i], files))
            return 1;
    }
    if (files.empty()) {
        std::fprintf(stderr, "replay: no input to replay (usage: %s PATH...)\n", argc > 0 ? argv[0] : "replay");
        return 1;
    }
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "replay: cannot open %s\n", file.c_str());
            return 1;
        }
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::printf("replaying %s (%zu bytes)\n", file.c_str(), bytes.size());
        std::fflush(stdout);
        // A copy of exactly its size, so that a read past the end is one the
        // address sanitizer sees.
        const std::vector<uint8_t> input(bytes.begin(), bytes.end());
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("replayed %zu inputs\n", files.size());
    return 0;
}

// Runs a fuzz target without the fuzzing engine: feeds it every file of the
// folders (or the files) named on the command line, then a fixed set of
// generated inputs. A broken invariant aborts the program, so a seed that once
// found a fault keeps guarding against its return.

#include "tests/fuzz/FuzzSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kRandomInputs = 64;
constexpr std::size_t kMaxRandomSize = 2048;

std::string ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Run(std::string_view bytes)
{
    // A copy of its own, so reading past the input is caught by the sanitizers.
    std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
    LLVMFuzzerTestOneInput(copy.data(), copy.size());
}

// Pseudo-random inputs from a fixed seed, biased towards the bytes that parsers
// of text care about, so the same inputs run every time.
void RunGenerated()
{
    Run("");
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    Run(all);
    static constexpr std::string_view kFavoured = "\r\n \t:;?=<>/@.\"\\0123456789abcXYZ";
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int i = 0; i < kRandomInputs; ++i) {
        std::string input(next() % kMaxRandomSize, '\0');
        for (char& c : input) {
            const std::uint64_t r = next();
            c = r % 4 == 0 ? static_cast<char>(r >> 8) : kFavoured[(r >> 8) % kFavoured.size()];
        }
        Run(input);
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg(argv[i]);
        if (std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::directory_iterator(arg))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
        } else {
            files.push_back(arg);
        }
    }
    if (argc > 1 && files.empty()) {
        std::fprintf(stderr, "no seed files found\n");
        return 1;
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::fprintf(stderr, "%s\n", file.c_str());
        Run(ReadBytes(file));
    }
    RunGenerated();
    std::fprintf(stderr, "%zu seeds and the generated inputs passed\n", files.size());
    return 0;
}

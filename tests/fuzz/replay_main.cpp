// Runs every input of the corpus folders (or files) named on the command line once through
// the fuzz target linked with it, as libFuzzer would, so that a compiler without libFuzzer
// checks the corpus under its sanitizers. Fails when it finds no input at all.
#include "base/prelude.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::filesystem::path> inputsOf(const std::filesystem::path& where) {
    std::vector<std::filesystem::path> inputs;
    if (!std::filesystem::exists(where)) throw std::runtime_error(where.string() + ": no such input");
    if (std::filesystem::is_directory(where)) {
        for (const auto& entry : std::filesystem::directory_iterator(where)) {
            if (entry.is_regular_file()) inputs.push_back(entry.path());
        }
        std::ranges::sort(inputs);
    } else {
        inputs.push_back(where);
    }
    return inputs;
}

// The input sits in a buffer of exactly its size, so a read past its end is caught.
void replay(const std::filesystem::path& input) {
    std::ifstream file(input, std::ios::binary);
    const std::vector<char> content{std::istreambuf_iterator<char>(file), {}};
    if (!file.good() && !file.eof()) throw std::runtime_error("cannot read " + input.string());
    const auto size = content.size();
    const auto data = std::make_unique<std::uint8_t[]>(size);
    std::copy(content.begin(), content.end(), data.get());
    LLVMFuzzerTestOneInput(data.get(), size);
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t replayed = 0;
    try {
        for (int i = 1; i < argc; ++i) {
            for (const auto& input : inputsOf(argv[i])) {
                std::fprintf(stderr, "%s\n", input.c_str());  // names the input that fails
                replay(input);
                ++replayed;
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 2;
    }
    std::printf("%zu inputs replayed\n", replayed);
    return replayed == 0 ? 1 : 0;
}

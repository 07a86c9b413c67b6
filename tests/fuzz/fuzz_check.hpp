#pragma once
#include "base/prelude.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

// A property every input must keep; a broken one stops the fuzzer like a crash, with the
// input saved by libFuzzer.
#define FUZZ_CHECK(condition)                                                                     \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (false)

namespace nimb::fuzz {

inline std::string_view asText(const unsigned char* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Splits off the text before the first '\n' (all of it when there is none).
inline std::string_view takeLine(std::string_view& text) {
    const auto newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
    return line;
}

}  // namespace nimb::fuzz

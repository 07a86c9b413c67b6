// Configuration files: the input is the file's text.
#include "base/prelude.hpp"

#include <algorithm>

#include "fuzz_check.hpp"
#include "startup/ini.hpp"

namespace {

using namespace nimb;

bool hasUpperCase(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Counts "\r\n", a lone '\r' and a lone '\n' as one line end each: at a pair the index first moves
// on to the '\n', so "a\r\nb" gives 2, not 3. Counting starts at 1, so empty text has one line and
// an error just after a final line end is still in range.
std::size_t lineCount(std::string_view text) {
    std::size_t lines = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        if (text[i] == '\r' || text[i] == '\n') ++lines;
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string_view text = fuzz::asText(data, size);
    // Filled with junk beforehand, so the check after a successful parse shows that parseIni
    // resets both fields instead of leaving them as they were.
    startup::IniError error{7, "stale"};
    const auto document = startup::parseIni(text, error);
    if (!document) {
        FUZZ_CHECK(error.line >= 1 && error.line <= lineCount(text));
        FUZZ_CHECK(!error.reason.empty());
        return 0;
    }
    FUZZ_CHECK(error.line == 0 && error.reason.empty());
    FUZZ_CHECK(text.find('\0') == std::string_view::npos);
    for (const auto& [name, section] : document->sections) {
        FUZZ_CHECK(!hasUpperCase(name) && name != "default");
        // Compares addresses: the lookup by name must return the stored section itself, not an
        // equal one.
        FUZZ_CHECK(&document->section(name) == &section);
        for (const auto& [key, values] : section.entries()) {
            FUZZ_CHECK(!key.empty() && !hasUpperCase(key));
            FUZZ_CHECK(!values.empty() && section.first(key) == values.front());
            for (const std::string& value : values)
                FUZZ_CHECK(value.find_first_of("\r\n") == std::string::npos);
        }
    }
    return 0;
}

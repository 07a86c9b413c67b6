// URL queries and application/x-www-form-urlencoded bodies: the input is the text.
#include "base/prelude.hpp"

#include <utility>
#include <vector>

#include "forms/urlencoded.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace nimb;
using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs parse(std::string_view text) {
    Pairs pairs;
    forms::parseUrlEncoded(text, [&](std::string name, std::string value) {
        pairs.emplace_back(std::move(name), std::move(value));
    });
    return pairs;
}

// Every byte as an escape: the one encoding that cannot be misread.
std::string escapeAll(std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out.push_back('%');
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string_view text = fuzz::asText(data, size);

    const auto strict = forms::tryQueryUnescape(text);
    FUZZ_CHECK(forms::queryUnescape(text) == strict.value_or(std::string{}));
    FUZZ_CHECK(forms::tryQueryUnescape(escapeAll(text)) == std::string(text));

    // The pairs read, written back escaped, read as the same pairs.
    const Pairs pairs = parse(text);
    std::string rewritten;
    for (const auto& [name, value] : pairs) {
        if (!rewritten.empty()) rewritten.push_back('&');
        rewritten.append(escapeAll(name)).append("=").append(escapeAll(value));
    }
    FUZZ_CHECK(parse(rewritten) == pairs);
    return 0;
}

/*
 * Resolves a Range header into byte spans in one pass over its comma-separated items. A malformed
 * item returns a fresh default result, which throws away the spans gathered before it, while an
 * item outside the file only sets a flag. The kind is chosen at the end, once it is known whether
 * a span survived.
 */
#include "files/byte_ranges.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "base/textops.hpp"

namespace nimb::files {

namespace {

// Decimal digits only; saturates instead of overflowing. nullopt when empty or not digits.
std::optional<std::uint64_t> parseSaturated(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        unsigned digit = static_cast<unsigned>(c - '0');
        // Tested before multiplying, so the product cannot wrap. With 1844674407370955161 so far,
        // a 5 gives exactly the maximum and a 6 saturates; once there, value stays there.
        value = value > (max - digit) / 10 ? max : value * 10 + digit;
    }
    return value;
}

}  // namespace

RangeRequest parseByteRanges(std::string_view header, std::uint64_t size) {
    using Kind = RangeRequest::Kind;
    RangeRequest result;
    constexpr std::string_view unit = "bytes=";
    if (header.size() < unit.size() || !iequals(header.substr(0, unit.size()), unit) || size == 0)
        return result;
    bool anyUnsatisfiable = false;
    std::string_view rest = header.substr(unit.size());
    while (!rest.empty()) {
        auto comma = rest.find(',');
        std::string_view rangeItem = trimSpacesAndTabs(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        if (rangeItem.empty()) continue;  // the list rule allows empty elements
        auto dash = rangeItem.find('-');
        if (dash == std::string_view::npos) return {};
        std::string_view firstText = rangeItem.substr(0, dash),
                         lastText = rangeItem.substr(dash + 1);
        auto first = parseSaturated(firstText);
        auto last = parseSaturated(lastText);
        // Empty text is an open end; text that is present but not digits is malformed.
        if ((!first && !firstText.empty()) || (!last && !lastText.empty())) return {};
        if (!first) {  // suffix: the final `last` bytes
            if (!last) return {};
            if (*last == 0) {
                anyUnsatisfiable = true;
                continue;
            }
            // Of 800 bytes, "-500" gives start 300 and length 500; "-900" is cut to 800, so the
            // subtraction cannot wrap.
            std::uint64_t length = std::min(*last, size);
            result.ranges.push_back({size - length, length});
            continue;
        }
        if (last && *last < *first) return {};
        if (*first >= size) {
            anyUnsatisfiable = true;
            continue;
        }
        // Inclusive, hence the + 1 below: "500-999" of 800 bytes ends at 799 and has length 300.
        std::uint64_t end = last ? std::min(*last, size - 1) : size - 1;
        result.ranges.push_back({*first, end - *first + 1});
    }
    if (!result.ranges.empty())
        result.kind = Kind::satisfiable;
    else if (anyUnsatisfiable)
        result.kind = Kind::unsatisfiable;
    return result;
}

}  // namespace nimb::files

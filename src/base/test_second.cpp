#include "base/test_second.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace nimb::base {

std::chrono::milliseconds secondFromEnvironment(const char* variable) {
    constexpr std::chrono::milliseconds standard{1000};
    const char* text = std::getenv(variable);
    if (text == nullptr) return standard;
    const std::string_view value(text);
    long long millis = 0;
    const auto [end, ec] = std::from_chars(value.begin(), value.end(), millis);
    // At least a millisecond: a zero second would make every wait end at once, forever.
    if (ec != std::errc() || end != value.end() || millis < 1 || millis > 1000 * 1000) {
        return standard;
    }
    return std::chrono::milliseconds(millis);
}

}  // namespace nimb::base

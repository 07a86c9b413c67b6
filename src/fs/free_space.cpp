/*
 * Weighs a file system's free space against the reserve that writes must leave, taken from the
 * environment or else from the settings.
 */
#include "fs/free_space.hpp"

#include <cstdlib>
#include <string_view>

#include <sys/statvfs.h>

#include "base/defs.hpp"

namespace nimb::fs {

std::uint64_t uploadReserve() {
    // Parsed once, on the first call; the setting below is read on each call that needs it.
    static const std::optional<std::uint64_t> fromEnvironment = []() -> std::optional<std::uint64_t> {
        const char* text = std::getenv("NIMB_UPLOAD_RESERVE_BYTES");
        if (text == nullptr || *text == '\0') return std::nullopt;
        std::uint64_t value = 0;
        for (const char c : std::string_view(text)) {
            // Tested before multiplying, so value * 10 + 9 cannot overflow; text such as "1G"
            // falls back to the setting.
            if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) return std::nullopt;
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
        return value;
    }();
    return fromEnvironment ? *fromEnvironment : settings().uploadReserve;
}

std::optional<std::uint64_t> freeBytes(int fd) {
    struct statvfs st {};
    if (::fstatvfs(fd, &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

bool wouldBreachReserve(int fd, std::uint64_t size, std::uint64_t reserve) {
    const auto available = freeBytes(fd);
    // Testing the reserve first keeps the unsigned subtraction from wrapping: with 100 available
    // and 30 reserved, 70 bytes pass and 71 breach.
    return available && (*available < reserve || *available - reserve < size);
}

}  // namespace nimb::fs

/*
 * Loops over the system calls read and write, which may move fewer bytes than asked, until the
 * work is done or a call fails.
 */
#include "base/fd_io.hpp"

#include <algorithm>
#include <array>
#include <cerrno>

#include <unistd.h>

#include "base/last_error.hpp"

namespace nimb {

std::error_code writeAll(int fd, std::span<const char> data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return lastError();
        if (n == 0) return std::make_error_code(std::errc::io_error);
        // A short write moves on by what was taken: 100 bytes with 60 written leaves 40 for the
        // next round.
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

std::error_code readUpTo(int fd, std::size_t limit, std::string& out) {
    out.clear();
    std::array<char, 8192> buffer;
    while (out.size() < limit) {
        // Never asks for more than the limit leaves, so the descriptor's position does not pass it
        // either.
        const std::size_t wanted = std::min(buffer.size(), limit - out.size());
        const ssize_t n = ::read(fd, buffer.data(), wanted);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return lastError();
        if (n == 0) break;
        out.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace nimb

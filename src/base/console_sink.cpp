#include "base/console_sink.hpp"

#include <unistd.h>

#include <cerrno>

namespace nimb::log {

namespace {
constexpr std::size_t kWriteSize = 64 * 1024;
}

void ConsoleSink::sink_it_(const spdlog::details::log_msg& message) {
    formatter_->format(message, pending_);
    if (pending_.size() >= kWriteSize) writePending();
}

void ConsoleSink::writePending() {
    const char* data = pending_.data();
    std::size_t left = pending_.size();
    while (left > 0) {
        ssize_t written = ::write(fd_, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;  // a closed console loses the records, never the server
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    pending_.clear();
}

}  // namespace nimb::log

#include "base/console_sink.hpp"

#include "base/fd_io.hpp"

namespace nimb::log {

namespace {
constexpr std::size_t kWriteSize = 64 * 1024;
}

void ConsoleSink::sink_it_(const spdlog::details::log_msg& message) {
    formatter_->format(message, pending_);
    if (pending_.size() >= kWriteSize) writePending();
}

void ConsoleSink::writePending() {
    // A closed console loses the records, never the server: a failure is not reported.
    writeAll(fd_, {pending_.data(), pending_.size()});
    pending_.clear();
}

}  // namespace nimb::log

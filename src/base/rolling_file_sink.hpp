#pragma once
#include "base/prelude.hpp"

#include <cstdint>
#include <mutex>
#include <string>

#include <spdlog/sinks/base_sink.h>

#include "base/unique_fd.hpp"

namespace nimb::log {

// A log file rolled by size: before a record, a file that has reached maxBytes moves to
// "N.name" in its folder (N one more than the highest present) and a fresh one begins;
// beyond maxRolled rolled files the lowest numbers go. The folder and the file are made
// with the first record, so a log nobody writes to leaves no trace. A file that cannot be
// opened or written loses that record; the failure is reported on standard error once
// until the file works again.
class RollingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    RollingFileSink(std::string path, std::uint64_t maxBytes, std::size_t maxRolled);
    ~RollingFileSink() override;

  protected:
    void sink_it_(const spdlog::details::log_msg& message) override;
    void flush_() override;

  private:
    bool ensureOpen();
    void roll();
    void writePending();
    void report(const char* what);

    std::string path_;
    std::string folder_;
    std::string name_;
    std::uint64_t maxBytes_;
    std::size_t maxRolled_;
    UniqueFd fd_;
    std::uint64_t size_ = 0;  // of the current file, pending bytes included
    spdlog::memory_buf_t pending_;
    bool reported_ = false;
};

}  // namespace nimb::log

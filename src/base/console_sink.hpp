#pragma once
#include "base/prelude.hpp"

#include <mutex>

#include <spdlog/sinks/base_sink.h>

namespace nimb::log {

// Standard output, written in large pieces: records are formatted into a buffer that
// reaches the descriptor when it fills or on flush, instead of one write per record.
class ConsoleSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    explicit ConsoleSink(int fd = 1) : fd_(fd) {}
    ~ConsoleSink() override { writePending(); }

  protected:
    void sink_it_(const spdlog::details::log_msg& message) override;
    void flush_() override { writePending(); }

  private:
    void writePending();

    int fd_;
    spdlog::memory_buf_t pending_;
};

}  // namespace nimb::log

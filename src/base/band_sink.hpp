#pragma once
#include "base/prelude.hpp"

#include <memory>

#include <spdlog/sinks/sink.h>

namespace nimb::log {

// Passes to its inner sink only the records whose level lies in [lowest, highest]: the
// console and the operations log take the routine records, the debug log the failures.
class BandSink final : public spdlog::sinks::sink {
  public:
    BandSink(spdlog::sink_ptr inner, spdlog::level::level_enum lowest,
             spdlog::level::level_enum highest)
        : inner_(std::move(inner)), lowest_(lowest), highest_(highest) {}

    void log(const spdlog::details::log_msg& message) override {
        if (message.level >= lowest_ && message.level <= highest_) inner_->log(message);
    }
    void flush() override { inner_->flush(); }
    void set_pattern(const std::string& pattern) override { inner_->set_pattern(pattern); }
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
        inner_->set_formatter(std::move(formatter));
    }

  private:
    spdlog::sink_ptr inner_;
    spdlog::level::level_enum lowest_;
    spdlog::level::level_enum highest_;
};

}  // namespace nimb::log

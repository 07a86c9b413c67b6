#pragma once
#include "base/prelude.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <spdlog/details/log_msg_buffer.h>
#include <spdlog/sinks/sink.h>

namespace nimb::log {

// Queues records and hands them to the inner sinks from one background thread, in order.
// Unlike a queue that wakes its writer for every record, the writer wakes every few
// milliseconds or when the queue fills up, so a busy server does not pay a thread switch
// per logged request. A request only copies its record into the queue, and never waits:
// while the queue is full (the console or the disk cannot keep up) records are dropped,
// and a warning where they are missing says how many.
class BatchingSink final : public spdlog::sinks::sink {
  public:
    explicit BatchingSink(std::vector<spdlog::sink_ptr> inner);
    ~BatchingSink() override;

    void log(const spdlog::details::log_msg& message) override;
    // Writes everything queued so far before returning.
    void flush() override;
    void set_pattern(const std::string& pattern) override;
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override;
    // Writes what is queued to the current sinks, then sends later records to `inner`.
    void replaceSinks(std::vector<spdlog::sink_ptr> inner);

  private:
    void run();
    void writeOut(std::vector<spdlog::details::log_msg_buffer>& batch);
    // Called with mutex_ held.
    void noteDropped();

    std::vector<spdlog::sink_ptr> inner_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<spdlog::details::log_msg_buffer> queue_;
    std::size_t dropped_ = 0;  // since the last record queued
    std::mutex writing_;  // one batch reaches the inner sinks at a time, in order
    bool stopping_ = false;
    std::thread writer_;
};

}  // namespace nimb::log

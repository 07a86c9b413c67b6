/*
 * Checks a sink that takes log records from callers and passes them on to inner sinks. One test
 * has two threads log at once and expects each record in its thread's order after a flush. The
 * other blocks the inner sink until the queue overflows, and expects callers to go on and the loss
 * to be reported.
 */
#include "base/prelude.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/ostream_sink.h>

#include "base/batching_sink.hpp"

namespace nimb::log {
namespace {

TEST(BatchingSink, DeliversEveryRecordOfEveryThreadInOrderByFlush) {
    std::ostringstream out;
    auto inner = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    auto sink = std::make_shared<BatchingSink>(std::vector<spdlog::sink_ptr>{inner});
    spdlog::logger logger("test", sink);
    logger.set_formatter(
        std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, "\n"));

    constexpr int kPerThread = 5000;  // crosses the eager-wake size more than once
    auto produce = [&logger](char tag) {
        for (int i = 0; i < kPerThread; ++i) logger.info("{}{}", tag, i);
    };
    std::thread a(produce, 'a'), b(produce, 'b');
    a.join();
    b.join();
    // out is read without a lock below, so flush() must not return before the earlier records are
    // written.
    logger.flush();

    std::istringstream lines(out.str());
    int nextA = 0, nextB = 0;
    for (std::string line; std::getline(lines, line);) {
        // The two threads may interleave freely; only the order within each tag is fixed. "a17" is
        // right only when nextA is 17, so a lost, repeated or swapped record fails here.
        int& next = line[0] == 'a' ? nextA : nextB;
        ASSERT_EQ(line.substr(1), std::to_string(next)) << "out of order";
        ++next;
    }
    EXPECT_EQ(nextA, kPerThread);
    EXPECT_EQ(nextB, kPerThread);
}

// Holds up whoever writes to it until opened, as a terminal that nobody reads does.
class GatedSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    void open() {
        std::lock_guard lock(gate_);
        open_ = true;
        opened_.notify_all();
    }
    std::vector<std::string> lines;

  protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        std::unique_lock lock(gate_);
        // The predicate lets a record that arrives after open() pass without waiting for a
        // notification that has already gone.
        opened_.wait(lock, [this] { return open_; });
        spdlog::memory_buf_t text;
        formatter_->format(message, text);
        lines.emplace_back(text.data(), text.size());
    }
    void flush_() override {}

  private:
    std::mutex gate_;
    std::condition_variable opened_;
    bool open_ = false;
};

TEST(BatchingSink, AFullQueueDropsRecordsInsteadOfHoldingUpTheCallerAndSaysHowMany) {
    auto inner = std::make_shared<GatedSink>();
    auto sink = std::make_shared<BatchingSink>(std::vector<spdlog::sink_ptr>{inner});
    spdlog::logger logger("test", sink);
    // The empty line ending makes each stored line exactly the number logged.
    logger.set_formatter(
        std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, ""));

    constexpr int kRecords = 100000;  // well beyond what the queue holds
    // Logging runs on its own thread so that a blocked caller shows as a timeout and does not hang
    // the test.
    auto produce = std::async(std::launch::async, [&logger] {
        for (int i = 0; i < kRecords; ++i) logger.info("{}", i);
    });
    const bool callerWentOn = produce.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // Opened whether or not the wait succeeded, since get() could otherwise block for good.
    inner->open();
    produce.get();
    logger.flush();

    EXPECT_TRUE(callerWentOn) << "a caller waited for the log to be written";
    ASSERT_FALSE(inner->lines.empty());
    // The last line is the drop report, not a record.
    const std::size_t kept = inner->lines.size() - 1;
    EXPECT_LT(kept, static_cast<std::size_t>(kRecords));
    // What is kept is an unbroken run from 0, so the newest records are the ones dropped. If 60000
    // were kept, the report would have to say 40000.
    for (std::size_t i = 0; i < kept; ++i) ASSERT_EQ(inner->lines[i], std::to_string(i));
    EXPECT_EQ(inner->lines.back(), "log queue full: " + std::to_string(kRecords - kept) +
                                       " records dropped");
}

}  // namespace
}  // namespace nimb::log

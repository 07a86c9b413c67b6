/*
 * Takes log records on the callers' threads and lets one thread of its own pass them in batches to
 * the inner sinks. Callers of log() touch just the queue under mutex_, so slow sinks don't hold
 * them up. Each batch is written with writing_ held, by the writer thread or by flush() on its
 * caller's thread; where both locks are held, writing_ is taken first. Destruction ends the thread
 * after a last batch.
 */
#include "base/batching_sink.hpp"

#include <chrono>
#include <string>

namespace nimb::log {

namespace {
constexpr auto kWriteInterval = std::chrono::milliseconds(20);
constexpr std::size_t kEagerSize = 4096;    // records; beyond this the writer is woken at once
constexpr std::size_t kQueueLimit = 65536;  // beyond this records are dropped: memory stays bounded
}  // namespace

BatchingSink::BatchingSink(std::vector<spdlog::sink_ptr> inner)
    : inner_(std::move(inner)), writer_([this] { run(); }) {}

BatchingSink::~BatchingSink() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    writer_.join();
}

void BatchingSink::log(const spdlog::details::log_msg& message) {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= kQueueLimit) {
        ++dropped_;
        return;
    }
    // Counted before noteDropped() can add its own record: after an overflow the emptied queue
    // goes from 0 to 2 here, and a count of 1 would leave the writer asleep.
    const std::size_t before = queue_.size();
    noteDropped();
    queue_.emplace_back(message);
    // The writer sleeps until the first record of a batch, then gathers for a moment.
    if (before == 0 || (before < kEagerSize && queue_.size() >= kEagerSize)) wake_.notify_one();
}

void BatchingSink::flush() {
    std::vector<spdlog::details::log_msg_buffer> batch;
    // Held from the swap to the end of the write, so a later batch cannot overtake this one.
    std::lock_guard writing(writing_);
    {
        std::lock_guard lock(mutex_);
        noteDropped();
        batch.swap(queue_);
    }
    writeOut(batch);
    for (auto& sink : inner_) sink->flush();
}

void BatchingSink::replaceSinks(std::vector<spdlog::sink_ptr> inner) {
    // Gives the old sinks what is queued so far; it takes writing_ itself, so it must return
    // before the lock below.
    flush();
    std::lock_guard writing(writing_);
    inner_.swap(inner);
}

void BatchingSink::noteDropped() {
    if (dropped_ == 0) return;
    const std::string text = "log queue full: " + std::to_string(dropped_) + " records dropped";
    dropped_ = 0;
    queue_.emplace_back(spdlog::details::log_msg(spdlog::source_loc{}, "", spdlog::level::warn,
                                                 spdlog::string_view_t(text)));
}

void BatchingSink::set_pattern(const std::string& pattern) {
    for (auto& sink : inner_) sink->set_pattern(pattern);
}

void BatchingSink::set_formatter(std::unique_ptr<spdlog::formatter> formatter) {
    for (auto& sink : inner_) sink->set_formatter(formatter->clone());
}

void BatchingSink::run() {
    std::vector<spdlog::details::log_msg_buffer> batch;
    for (;;) {
        bool stop;
        {
            std::unique_lock lock(mutex_);
            // Idle: no timer, no wake-ups. Busy: gather records for a moment, then write.
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            wake_.wait_for(lock, kWriteInterval,
                           [this] { return stopping_ || queue_.size() >= kEagerSize; });
            // Read before the batch is taken, so the round that sees the stop still writes what
            // was queued by then.
            stop = stopping_;
            if (stop) noteDropped();
        }
        {
            std::lock_guard writing(writing_);
            {
                std::lock_guard lock(mutex_);
                batch.swap(queue_);
            }
            writeOut(batch);
            batch.clear();
        }
        if (stop) break;
    }
    for (auto& sink : inner_) sink->flush();
}

void BatchingSink::writeOut(std::vector<spdlog::details::log_msg_buffer>& batch) {
    if (batch.empty()) return;
    for (const auto& message : batch)
        for (auto& sink : inner_)
            if (sink->should_log(message.level)) sink->log(message);
    for (auto& sink : inner_) sink->flush();
}

}  // namespace nimb::log

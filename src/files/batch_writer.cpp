/*
 * Gathers bytes in one buffer and hands them to the sink on the blocking pool once a batch has
 * built up. append copies its data and passes through commit to flush; flush and a large
 * appendInPlace end in writeOut, which lends the buffer to the pool job and takes it back
 * afterwards. The calls share the buffer and its count, so each has to be awaited before the next
 * begins.
 */
#include "files/batch_writer.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include "net/pool.hpp"

namespace nimb::files {

namespace {

struct Written {
    std::error_code error;
    std::unique_ptr<char[]> batch;  // back for the next one
};

}  // namespace

void BatchWriter::reserve(std::size_t wanted) {
    // writeOut can leave batch_ null while capacity_ still holds the old size, so both are
    // checked.
    if (batch_ && capacity_ >= wanted) return;
    const std::size_t size = std::max(wanted, batchBytes);
    auto grown = std::make_unique_for_overwrite<char[]>(size);
    if (kept_ > 0) std::memcpy(grown.get(), batch_.get(), kept_);
    batch_ = std::move(grown);
    capacity_ = size;
}

std::span<char> BatchWriter::room() {
    reserve(batchBytes);
    // Not empty between calls: commit writes out at batchBytes, so kept_ stays below it and at
    // least one byte is free.
    return {batch_.get() + kept_, capacity_ - kept_};
}

net::Task<std::error_code> BatchWriter::commit(std::size_t n) {
    kept_ += n;
    if (kept_ < batchBytes) co_return std::error_code();
    co_return co_await flush();
}

net::Task<std::error_code> BatchWriter::append(std::span<const char> data) {
    // All of it before any suspension: `data` may change once this waits.
    reserve(kept_ + data.size());
    if (!data.empty()) std::memcpy(batch_.get() + kept_, data.data(), data.size());
    co_return co_await commit(data.size());
}

net::Task<std::error_code> BatchWriter::appendInPlace(std::span<const char> data) {
    if (kept_ + data.size() < batchBytes) co_return co_await append(data);
    Then nothing;  // named before the co_await: GCC 12 destroys a temporary there twice
    co_return co_await writeOut(data, std::move(nothing));
}

net::Task<std::error_code> BatchWriter::flush() {
    Then nothing;
    co_return co_await flush(std::move(nothing));
}

net::Task<std::error_code> BatchWriter::flush(Then then) {
    if (kept_ == 0 && !then) co_return std::error_code();
    co_return co_await writeOut({}, std::move(then));
}

net::Task<std::error_code> BatchWriter::writeOut(std::span<const char> after, Then then) {
    auto write = [sink = sink_, batch = std::move(batch_), size = kept_, after,
                  then = std::move(then)]() mutable {
        std::error_code error = size > 0 ? sink({batch.get(), size}) : std::error_code();
        if (!error && !after.empty()) error = sink(after);
        if (!error && then) error = then();
        return Written{error, std::move(batch)};
    };
    // Reset before the wait and not restored on an error: bytes the sink refused are dropped, not
    // tried again.
    kept_ = 0;
    Written written = co_await net::blocking(std::move(write));
    batch_ = std::move(written.batch);
    co_return written.error;
}

}  // namespace nimb::files

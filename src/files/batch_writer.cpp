#include "files/batch_writer.hpp"

#include "net/pool.hpp"

namespace nimb::files {

namespace {

struct Written {
    std::error_code error;
    std::vector<char> buffer;  // back for the next batch
};

}  // namespace

net::Task<std::error_code> BatchWriter::append(std::span<const char> data) {
    if (pending_.capacity() < batchBytes) pending_.reserve(batchBytes);
    pending_.insert(pending_.end(), data.begin(), data.end());
    if (pending_.size() < batchBytes) co_return std::error_code();
    co_return co_await flush();
}

net::Task<std::error_code> BatchWriter::flush() {
    if (pending_.empty()) co_return std::error_code();
    auto write = [sink = sink_, batch = std::move(pending_)]() mutable {
        Written written{sink(batch), std::move(batch)};
        written.buffer.clear();
        return written;
    };
    Written written = co_await net::blocking(std::move(write));
    pending_ = std::move(written.buffer);
    co_return written.error;
}

}  // namespace nimb::files

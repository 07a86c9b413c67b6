#include "webdav/digest_lane.hpp"

#include <utility>

#include "net/pool.hpp"

namespace nimb::webdav {

net::Task<void> DigestLane::add(std::span<const char> piece) {
    if (pending_.capacity() < batchBytes) pending_.reserve(batchBytes);
    pending_.insert(pending_.end(), piece.begin(), piece.end());
    if (pending_.size() >= batchBytes) co_await launch();
}

net::Task<Checksums> DigestLane::finish() {
    co_await launch();
    co_await settle();
    co_return digest_->finish();
}

// Waits for the batch being hashed.
net::Task<void> DigestLane::settle() {
    if (!running_) co_return;
    async::Ahead<bool> running = std::move(*running_);
    running_.reset();
    co_await running.take();
}

// Hands the kept bytes to the pool once the batch before them is done.
net::Task<void> DigestLane::launch() {
    co_await settle();
    if (pending_.empty()) co_return;
    auto hash = [digest = digest_, batch = std::exchange(pending_, {})] {
        digest->add(batch);
        return true;
    };
    running_.emplace(net::blockingPool(), std::move(hash));
}

}  // namespace nimb::webdav

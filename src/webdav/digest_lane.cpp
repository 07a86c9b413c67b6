/*
 * Gathers body pieces into batches and hashes each batch on the blocking pool, one job per kind of
 * sum. add fills pending_, launch hands it over, and settle waits for the jobs in running_. No
 * lock guards these members, so each add or finish must complete before the next call.
 */
#include "webdav/digest_lane.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "net/pool.hpp"

namespace nimb::webdav {

net::Task<void> DigestLane::add(std::span<const char> piece) {
    if (pending_.capacity() < batchBytes) pending_.reserve(batchBytes);
    pending_.insert(pending_.end(), piece.begin(), piece.end());
    // Pieces are not split, so a batch may exceed batchBytes.
    if (pending_.size() >= batchBytes) co_await launch();
}

net::Task<Checksums> DigestLane::finish() {
    // The remainder must be launched and then awaited before the digest is closed, or its bytes
    // would be missing from the sums.
    co_await launch();
    co_await settle();
    co_return digest_->finish();
}

// Waits for the batch being hashed.
net::Task<void> DigestLane::settle() {
    std::vector<async::Ahead<bool>> running = std::exchange(running_, {});
    for (async::Ahead<bool>& sum : running) co_await sum.take();
}

// Hands the kept bytes to the pool once the batch before them is done.
net::Task<void> DigestLane::launch() {
    // Waiting first keeps the batches of each sum in order and stops two jobs from using one
    // context at once.
    co_await settle();
    if (pending_.empty()) co_return;
    auto batch = std::make_shared<const std::vector<char>>(std::exchange(pending_, {}));
    for (const ContentDigest::Kind kind : ContentDigest::kinds) {
        // The job shares ownership of the digest and the batch, so both outlive the lane if it is
        // destroyed first.
        auto hash = [digest = digest_, batch, kind] {
            digest->add(kind, *batch);
            return true;
        };
        running_.emplace_back(net::blockingPool(), std::move(hash));
    }
}

}  // namespace nimb::webdav

#pragma once
#include "base/prelude.hpp"

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "async/ahead.hpp"
#include "net/task.hpp"
#include "webdav/content_digest.hpp"

// The checksums of a body taken on the blocking pool beside its writing, a batch at a time
// and in order: the hashing runs while the next pieces arrive and the last batch reaches
// the disk, rather than after each, each sum on a thread of its own (MD5 alone runs at
// about the speed of a fast disk). Holds at most two batches.
namespace nimb::webdav {

class DigestLane {
  public:
    static constexpr std::size_t batchBytes = 1024 * 1024;

    // Keeps `piece` (copied before the first suspension).
    net::Task<void> add(std::span<const char> piece);
    // The checksums of everything added; the lane is spent afterwards.
    net::Task<Checksums> finish();

  private:
    net::Task<void> settle();
    net::Task<void> launch();

    std::shared_ptr<ContentDigest> digest_ = std::make_shared<ContentDigest>();
    std::vector<char> pending_;
    std::vector<async::Ahead<bool>> running_;  // one per sum, for the batch being hashed
};

}  // namespace nimb::webdav

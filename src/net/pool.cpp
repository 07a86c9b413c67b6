#include "net/pool.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace nimb::net {

namespace {

struct Pools {
    boost::asio::thread_pool blocking{threadCount()};
    boost::asio::thread_pool archives{threadCount()};
    boost::asio::thread_pool previews{std::max(1u, std::thread::hardware_concurrency())};

    static unsigned threadCount() { return std::max(2u, std::thread::hardware_concurrency()); }
};

std::mutex poolsLock;
std::unique_ptr<Pools> pools;
std::atomic<bool> stopping{false};

Pools& current() {
    std::lock_guard lock(poolsLock);
    if (!pools) pools = std::make_unique<Pools>();
    return *pools;
}

}  // namespace

boost::asio::thread_pool& blockingPool() {
    return current().blocking;
}

boost::asio::thread_pool& archivePool() {
    return current().archives;
}

boost::asio::thread_pool& previewPool() {
    return current().previews;
}

void dropQueuedJobs() {
    stopping = true;
}

bool poolsStopping() {
    return stopping.load(std::memory_order_relaxed);
}

void joinWorkerPools() {
    Pools* joining = nullptr;
    {
        std::lock_guard lock(poolsLock);
        joining = pools.get();
    }
    if (joining != nullptr) {
        // Still reachable while they drain: a running job may queue another (the listing
        // shares a big folder's work that way).
        joining->blocking.join();
        joining->archives.join();
        joining->previews.join();
    }
    std::lock_guard lock(poolsLock);
    pools.reset();
    stopping = false;
}

}  // namespace nimb::net

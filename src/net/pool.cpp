/*
 * Makes three worker pools together on first use, hands out references to them and keeps a count
 * of waiting jobs for each. Stopping goes in order: dropQueuedJobs raises a flag that
 * poolsStopping reports, then joinWorkerPools drains the pools, destroys them and lowers the flag,
 * so that a later use starts afresh.
 */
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

// Outlive the pools, which a stopped server may make anew.
std::atomic<std::int64_t> queuedOnBlocking{0};
std::atomic<std::int64_t> queuedOnArchives{0};
std::atomic<std::int64_t> queuedOnPreviews{0};

std::mutex poolsLock;
std::unique_ptr<Pools> pools;
std::atomic<bool> stopping{false};

// The lock covers only finding or making the set. The reference is good until joinWorkerPools
// resets the set, so it must not be kept beyond that.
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

std::atomic<std::int64_t>& queueCounter(const boost::asio::thread_pool& pool) {
    Pools& made = current();
    if (&pool == &made.archives) return queuedOnArchives;
    if (&pool == &made.previews) return queuedOnPreviews;
    return queuedOnBlocking;
}

std::int64_t queuedJobs(const boost::asio::thread_pool& pool) {
    return queueCounter(pool).load(std::memory_order_relaxed);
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
        // Held only to read the pointer: a draining job that calls runOn comes through current(),
        // which takes the same lock, and the join would then wait for good.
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

#pragma once
#include "base/prelude.hpp"

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "net/task.hpp"

namespace nimb::net {

// Threads for work that may block for long, so that the I/O threads keep serving meanwhile.
// Short jobs (a listing, removing a tree, writing an upload) run on the blocking pool.
// Folder archives run on a pool of their own: they last as long as their clients keep
// reading and must never hold the threads that short jobs need.
// Pictures are decoded on a third, one thread per core, so that a folder of pictures
// neither holds the others' threads nor runs more decodes at once than there are cores.
// All are made on first use and ended by joinWorkerPools.
boost::asio::thread_pool& blockingPool();
boost::asio::thread_pool& archivePool();
boost::asio::thread_pool& previewPool();

// Jobs handed to a pool by runOn that have not started yet.
std::int64_t queuedJobs(const boost::asio::thread_pool& pool);
std::atomic<std::int64_t>& queueCounter(const boost::asio::thread_pool& pool);

// A stopping server's end of the pools, in two calls. After dropQueuedJobs, a job that has
// not started yet is not run: runOn's caller gets operation_aborted, as if its client had
// gone (and long jobs check poolsStopping between steps). joinWorkerPools then waits for
// the jobs under way and ends the threads; a later use makes new pools. The server calls it
// once its event loops have ended and before it destroys them, so that no job outlives what
// it refers to and no result reaches a destroyed loop.
void dropQueuedJobs();
bool poolsStopping();
void joinWorkerPools();

// Runs fn on `pool` and resumes the calling coroutine with its result; an exception thrown
// by fn reaches the caller. The result type must be default-constructible.
template <class Fn>
Task<std::invoke_result_t<Fn&>> runOn(boost::asio::thread_pool& pool, Fn fn) {
    using Result = std::invoke_result_t<Fn&>;
    std::atomic<std::int64_t>& queued = queueCounter(pool);
    queued.fetch_add(1, std::memory_order_relaxed);
    // Named before the co_await: GCC 12 destroys a capturing temporary there twice.
    auto job = [fn = std::move(fn), &queued]() mutable -> Task<Result> {
        queued.fetch_sub(1, std::memory_order_relaxed);
        if (poolsStopping())
            throw boost::system::system_error(boost::asio::error::operation_aborted);
        co_return fn();
    };
    co_return co_await boost::asio::co_spawn(pool.get_executor(), std::move(job),
                                             boost::asio::use_awaitable);
}

// runOn the blocking pool.
template <class Fn>
Task<std::invoke_result_t<Fn&>> blocking(Fn fn) {
    return runOn(blockingPool(), std::move(fn));
}

}  // namespace nimb::net

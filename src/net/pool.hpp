#pragma once
#include "base/prelude.hpp"

#include <type_traits>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/task.hpp"

namespace nimb::net {

// Threads for work that may block for long, so that the I/O threads keep serving meanwhile.
// Short jobs (a listing, removing a tree) run on the blocking pool. Folder archives run on
// a pool of their own: they last as long as their clients keep reading and must never hold
// the threads that short jobs need.
boost::asio::thread_pool& blockingPool();
boost::asio::thread_pool& archivePool();

// Runs fn on the blocking pool and resumes the calling coroutine with its result; an
// exception thrown by fn reaches the caller. The result type must be default-constructible.
template <class Fn>
Task<std::invoke_result_t<Fn&>> blocking(Fn fn) {
    using Result = std::invoke_result_t<Fn&>;
    // Named before the co_await: GCC 12 destroys a capturing temporary there twice.
    auto job = [fn = std::move(fn)]() mutable -> Task<Result> { co_return fn(); };
    co_return co_await boost::asio::co_spawn(blockingPool().get_executor(), std::move(job),
                                             boost::asio::use_awaitable);
}

}  // namespace nimb::net

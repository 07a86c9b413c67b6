/*
 * Suspends the calling coroutine on a steady timer, so setting the system clock neither shortens
 * nor stretches the pause.
 */
#include "access/pause.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace nimb::access {

net::Task<void> pauseFor(std::chrono::steady_clock::duration delay) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace nimb::access

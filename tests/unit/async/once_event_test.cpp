/*
 * Checks that one set() releases coroutines waiting on several event loops, that a wait begun
 * afterwards finishes at once, and that a waiter destroyed with its loop is left alone.
 */
#include "base/prelude.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "async/once_event.hpp"

namespace nimb::async {
namespace {

namespace asio = boost::asio;

// Takes the shared_ptr by value so the coroutine frame keeps the event alive; the counter is only
// referenced and must outlive the coroutine.
net::Task<void> waitAndCount(std::shared_ptr<OnceEvent> event, std::atomic<int>& woken) {
    co_await event->wait();
    ++woken;
}

TEST(OnceEvent, WakesWaitersOnEveryLoopAndLetsLateOnesThrough) {
    auto event = std::make_shared<OnceEvent>();
    std::atomic<int> woken = 0;
    asio::io_context loops[2];
    for (auto& loop : loops) {
        for (int i = 0; i < 3; ++i)
            asio::co_spawn(loop, waitAndCount(event, woken), asio::detached);
        loop.poll();  // every waiter is now waiting
    }
    std::vector<std::thread> threads;
    // run() must not return before set(), so a suspended waiter has to count as work for its loop.
    // Otherwise the total would fall short of 2 loops × 3 waiters = 6.
    for (auto& loop : loops) threads.emplace_back([&loop] { loop.run(); });
    EXPECT_EQ(woken, 0);
    event->set();
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(woken, 6);

    asio::io_context late;
    asio::co_spawn(late, waitAndCount(event, woken), asio::detached);
    late.run();
    EXPECT_EQ(woken, 7);
}

TEST(OnceEvent, AWaiterWhoseLoopIsGoneIsNotWoken) {
    auto event = std::make_shared<OnceEvent>();
    std::atomic<int> woken = 0;
    {
        asio::io_context loop;
        asio::co_spawn(loop, waitAndCount(event, woken), asio::detached);
        loop.poll();  // now waiting; the loop and the coroutine go unfinished
    }
    event->set();  // must not reach the destroyed waiter
    EXPECT_EQ(woken, 0);
    EXPECT_TRUE(event->isSet());
}

}  // namespace
}  // namespace nimb::async

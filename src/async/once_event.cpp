#include "async/once_event.hpp"

#include <algorithm>
#include <chrono>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace nimb::async {

namespace asio = boost::asio;

// A waiter's place on the list, for exactly as long as its coroutine frame lives.
struct OnceEventRegistration {
    OnceEvent& event;
    asio::steady_timer* timer;
    ~OnceEventRegistration() {
        std::lock_guard lock(event.mutex_);
        std::erase(event.waiters_, timer);
    }
};

void OnceEvent::set() {
    std::lock_guard lock(mutex_);
    if (set_) return;
    set_ = true;
    for (asio::steady_timer* timer : waiters_)
        asio::post(timer->get_executor(),
                   [self = shared_from_this(), timer] { self->wake(timer); });
}

bool OnceEvent::isSet() const {
    std::lock_guard lock(mutex_);
    return set_;
}

// On the waiter's own loop, so its coroutine cannot end meanwhile; one that ended before
// has left the list.
void OnceEvent::wake(asio::steady_timer* timer) {
    std::lock_guard lock(mutex_);
    if (std::find(waiters_.begin(), waiters_.end(), timer) != waiters_.end()) timer->cancel();
}

net::Task<void> OnceEvent::wait() {
    const std::shared_ptr<OnceEvent> self = shared_from_this();
    asio::steady_timer timer(co_await asio::this_coro::executor,
                             std::chrono::steady_clock::time_point::max());
    {
        std::lock_guard lock(mutex_);
        if (set_) co_return;
        waiters_.push_back(&timer);
    }
    const OnceEventRegistration registration{*this, &timer};
    // The wake-up is posted to this loop, so it cannot arrive before the wait begins.
    while (!isSet()) {
        boost::system::error_code ignored;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
}

}  // namespace nimb::async

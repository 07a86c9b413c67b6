#pragma once
#include "base/prelude.hpp"

#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "net/task.hpp"

namespace nimb::async {

// Something that happens once, which coroutines on the I/O loops can wait for without
// holding a thread: set() wakes each waiter through its own loop. The waiters' loops must
// run one handler at a time (each I/O loop has one thread). Held by shared_ptr, since a
// wake-up may still be on its way to a loop when the setter is done.
class OnceEvent : public std::enable_shared_from_this<OnceEvent> {
  public:
    void set();
    bool isSet() const;
    // Returns once set() has run (at once if it has). A waiter whose coroutine is
    // destroyed meanwhile (its loop stopped) takes itself off the list.
    net::Task<void> wait();

  private:
    friend struct OnceEventRegistration;
    void wake(boost::asio::steady_timer* timer);

    mutable std::mutex mutex_;
    bool set_ = false;
    std::vector<boost::asio::steady_timer*> waiters_;
};

}  // namespace nimb::async

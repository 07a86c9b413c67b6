#pragma once
#include "base/prelude.hpp"

#include <chrono>
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/intrusive/list.hpp>

#include "net/timeouts.hpp"

// Deadlines of a connection, and the set of connections an event loop serves; included by
// the engine only.
namespace nimb::net::detail {

using AutoUnlinkHook =
    boost::intrusive::list_base_hook<boost::intrusive::link_mode<boost::intrusive::auto_unlink>>;

// Ends its connection (closes the socket, so that the pending read or write fails) when
// the client keeps it waiting past the deadline of what it waits for, or when the server
// stops. One timer per connection, moved lazily: a later deadline is only noted, and the
// timer catches up when it fires, so each read and write may set one at little cost.
class Watchdog : public AutoUnlinkHook {
  public:
    enum class Wait { head, body, idle, send };

    Watchdog(boost::asio::ip::tcp::socket& socket, const Timeouts& timeouts);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // From now on the connection waits for this; its time-out starts now.
    void expect(Wait what);
    // Nothing is awaited from the client (the server is working on its answer).
    void relax();
    void endConnection();

  private:
    using Clock = std::chrono::steady_clock;
    // Shared with the pending wait, which may run after the connection is gone.
    struct Alarm {
        explicit Alarm(boost::asio::ip::tcp::socket& s) : timer(s.get_executor()), socket(&s) {}
        boost::asio::steady_timer timer;
        boost::asio::ip::tcp::socket* socket;  // null once the connection is gone
        Clock::time_point deadline = Clock::time_point::max();
        Clock::time_point armedFor = Clock::time_point::max();  // max: no wait pending
        Wait waiting = Wait::head;  // what the deadline is for
    };
    static void arm(const std::shared_ptr<Alarm>& alarm, Clock::time_point when);
    static void onTimer(const std::shared_ptr<Alarm>& alarm, const boost::system::error_code& ec);

    std::shared_ptr<Alarm> alarm_;
    const Timeouts& timeouts_;
};

// The connections of one event loop, so that a stopping server can end them all. Touched
// by that loop's thread only.
class ConnectionSet {
  public:
    ConnectionSet() = default;
    ConnectionSet(const ConnectionSet&) = delete;
    ConnectionSet& operator=(const ConnectionSet&) = delete;

    // False once the server stops: the connection is to end at once.
    bool admit(Watchdog& watchdog);
    // Ends every connection, and those admitted later.
    void endAll();

  private:
    boost::intrusive::list<Watchdog, boost::intrusive::constant_time_size<false>> members_;
    bool ending_ = false;
};

}  // namespace nimb::net::detail

/*
 * Closes a connection's socket once its deadline passes, so that whatever is pending on it fails.
 * expect() notes the deadline in the Alarm and calls arm() when the timer would otherwise fire too
 * late; onTimer() then either closes the socket or waits on for a deadline that has moved. The
 * Alarm outlives the Watchdog for as long as a wait holds it.
 */
#include "net/watchdog.hpp"

#include "metrics/counters.hpp"

namespace nimb::net::detail {

namespace asio = boost::asio;
using boost::system::error_code;

Watchdog::Watchdog(asio::ip::tcp::socket& socket, const Timeouts& timeouts)
    : alarm_(std::make_shared<Alarm>(socket)), timeouts_(timeouts) {}

Watchdog::~Watchdog() {
    // cancel() cannot recall a handler that is already queued; that one finds the null socket and
    // returns.
    alarm_->socket = nullptr;
    alarm_->timer.cancel();
}

void Watchdog::expect(Wait what) {
    Timeouts::Duration limit = timeouts_.head;
    switch (what) {
        case Wait::head:
            break;
        case Wait::body:
            limit = timeouts_.body;
            break;
        case Wait::idle:
            limit = timeouts_.idle;
            break;
        case Wait::send:
            limit = timeouts_.send;
            break;
    }
    const auto deadline = Clock::now() + limit;
    alarm_->deadline = deadline;
    alarm_->waiting = what;
    // With the timer armed for 10 s, a deadline at 30 s is just noted, while one at 5 s moves the
    // timer. With no wait pending armedFor is max, so a new deadline arms it.
    if (deadline < alarm_->armedFor) arm(alarm_, deadline);
}

void Watchdog::relax() {
    alarm_->deadline = Clock::time_point::max();  // a pending wait finds nothing to do
}

void Watchdog::endConnection() {
    relax();
    error_code ignored;
    if (alarm_->socket != nullptr) alarm_->socket->close(ignored);
}

void Watchdog::arm(const std::shared_ptr<Alarm>& alarm, Clock::time_point when) {
    alarm->armedFor = when;
    alarm->timer.expires_at(when);  // a wait pending for later completes as aborted
    alarm->timer.async_wait([alarm](const error_code& ec) { onTimer(alarm, ec); });
}

void Watchdog::onTimer(const std::shared_ptr<Alarm>& alarm, const error_code& ec) {
    if (ec == asio::error::operation_aborted) return;  // moved earlier, or the connection ended
    alarm->armedFor = Clock::time_point::max();
    if (alarm->socket == nullptr || alarm->deadline == Clock::time_point::max()) return;
    if (Clock::now() < alarm->deadline) {
        // Fired at 10 s for a deadline since moved to 30 s: wait for the rest.
        arm(alarm, alarm->deadline);
        return;
    }
    alarm->deadline = Clock::time_point::max();
    metrics::countTimeout(static_cast<metrics::TimedOut>(alarm->waiting));
    error_code ignored;
    alarm->socket->close(ignored);
}

bool ConnectionSet::admit(Watchdog& watchdog) {
    if (ending_) return false;
    members_.push_back(watchdog);
    return true;
}

void ConnectionSet::endAll() {
    ending_ = true;
    for (Watchdog& watchdog : members_) watchdog.endConnection();
}

}  // namespace nimb::net::detail

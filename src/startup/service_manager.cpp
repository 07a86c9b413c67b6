/*
 * Reports the server's state to systemd and, when a watchdog is set, pings it from a background
 * thread.
 */
#include "startup/service_manager.hpp"

#include <systemd/sd-daemon.h>

#include <cstdint>

namespace nimb::startup {

void notifyReady() {
    ::sd_notify(0, "READY=1\nSTATUS=serving");
}

void notifyReloading() {
    ::sd_notify(0, "RELOADING=1\nSTATUS=reading the configuration again");
}

void notifyStopping() {
    ::sd_notify(0, "STOPPING=1\nSTATUS=draining");
}

ServiceWatchdog::ServiceWatchdog(std::function<bool(std::chrono::steady_clock::duration)> alive)
    : alive_(std::move(alive)) {
    std::uint64_t micros = 0;
    if (::sd_watchdog_enabled(0, &micros) <= 0 || micros == 0) return;
    thread_ = std::thread([this, micros] { run(std::chrono::microseconds(micros)); });
}

ServiceWatchdog::~ServiceWatchdog() {
    {
        // Set under the lock, so the wake-up cannot fall between run's check of ending_ and its
        // wait.
        std::lock_guard guard(lock_);
        ending_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void ServiceWatchdog::run(std::chrono::microseconds interval) {
    std::unique_lock guard(lock_);
    // With a 30 s watchdog, a timeout every 15 s asks alive_; the wait answers true only once
    // ending_ is set.
    while (!wake_.wait_for(guard, interval / 2, [this] { return ending_; })) {
        if (alive_(interval / 2)) ::sd_notify(0, "WATCHDOG=1");
    }
}

}  // namespace nimb::startup

#pragma once
#include "base/prelude.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Telling a service manager (systemd, Type=notify) how the server is doing. Every call does
// nothing when the process was not started by one.
namespace nimb::startup {

void notifyReady();
void notifyReloading();
void notifyStopping();

// Pings the service manager's watchdog at half its interval, as long as `alive` says the
// server still works; a hung server misses its pings and is restarted. Runs on a thread of
// its own, ended by the destructor; does nothing without a watchdog.
class ServiceWatchdog {
  public:
    explicit ServiceWatchdog(std::function<bool(std::chrono::steady_clock::duration)> alive);
    ~ServiceWatchdog();
    ServiceWatchdog(const ServiceWatchdog&) = delete;
    ServiceWatchdog& operator=(const ServiceWatchdog&) = delete;

  private:
    void run(std::chrono::microseconds interval);

    std::function<bool(std::chrono::steady_clock::duration)> alive_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace nimb::startup

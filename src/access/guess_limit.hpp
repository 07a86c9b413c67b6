#pragma once
#include "base/prelude.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

// Wrong passwords cost time: per client address, a few failures within a window are free,
// each further one is answered after a wait that doubles up to a cap. Right passwords and
// other addresses are never slowed. The table holds a bounded number of addresses, the
// least recently failed going first. Safe for concurrent use.
namespace nimb::access {

class GuessLimit {
  public:
    using Clock = std::chrono::steady_clock;
    using Duration = Clock::duration;

    struct Policy {
        unsigned freeFailures = 5;
        Duration window = std::chrono::seconds(60);  // failures further apart start over
        Duration firstDelay = std::chrono::milliseconds(500);
        Duration maxDelay = std::chrono::seconds(4);
        std::size_t maxAddresses = 10000;
    };
    // The standard policy; NIMB_AUTH_SECOND_MS=N in the environment (N at least 1) makes
    // each of its seconds last N milliseconds, for tests.
    static Policy policyFromEnvironment();

    struct Verdict {
        Duration delay{};               // how long to hold the answer back
        bool startsThrottling = false;  // the first delayed failure of this address
    };

    explicit GuessLimit(Policy policy, std::function<Clock::time_point()> now = Clock::now);

    // Counts a failed authentication from `address` and says how long to wait before
    // answering it.
    Verdict failed(std::string_view address);

    std::size_t addressesHeld() const;

  private:
    struct Entry {
        std::string address;
        unsigned failures = 0;
        Clock::time_point lastFailure;
    };
    using Order = std::list<Entry>;  // least recently failed first

    Duration delayAfter(unsigned failures) const;
    void dropExpired(Clock::time_point now);

    Policy policy_;
    std::function<Clock::time_point()> now_;
    mutable std::mutex mutex_;
    Order order_;
    std::unordered_map<std::string_view, Order::iterator> byAddress_;  // keys live in order_
};

// The process's table for Basic authentication.
GuessLimit& basicAuthGuessLimit();

}  // namespace nimb::access

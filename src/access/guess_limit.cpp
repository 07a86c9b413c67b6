/*
 * Counts failed authentications per address and works out how long each answer must wait. The list
 * holds the entries in order of last failure and the map finds them by address; both change
 * together under the mutex. The caller does the waiting, so no lock is held meanwhile.
 */
#include "access/guess_limit.hpp"

#include "base/test_second.hpp"

namespace nimb::access {

GuessLimit::Policy GuessLimit::policyFromEnvironment() {
    Policy policy;
    const auto millisPerSecond = base::secondFromEnvironment("NIMB_AUTH_SECOND_MS").count();
    const auto scale = [millisPerSecond](Duration standard) -> Duration {
        // Multiplying before dividing keeps the fraction: with N = 10, the 500 ms first delay
        // becomes 5 ms.
        return standard * millisPerSecond / 1000;
    };
    policy.window = scale(policy.window);
    policy.firstDelay = scale(policy.firstDelay);
    policy.maxDelay = scale(policy.maxDelay);
    return policy;
}

GuessLimit::GuessLimit(Policy policy, std::function<Clock::time_point()> now)
    : policy_(policy), now_(std::move(now)) {}

// With the standard policy, failures 1 to 5 cost nothing, the 6th waits 500 ms, the 7th 1 s, the
// 8th 2 s, and later ones 4 s.
GuessLimit::Duration GuessLimit::delayAfter(unsigned failures) const {
    if (failures <= policy_.freeFailures) return Duration::zero();
    Duration delay = policy_.firstDelay;
    for (unsigned extra = failures - policy_.freeFailures - 1; extra > 0; --extra) {
        delay *= 2;
        if (delay >= policy_.maxDelay) return policy_.maxDelay;
    }
    return std::min(delay, policy_.maxDelay);
}

void GuessLimit::dropExpired(Clock::time_point now) {
    while (!order_.empty() && now - order_.front().lastFailure >= policy_.window) {
        // The map key is a view of the address inside the list entry, so the map entry must go
        // first.
        byAddress_.erase(order_.front().address);
        order_.pop_front();
    }
}

GuessLimit::Verdict GuessLimit::failed(std::string_view address) {
    const Clock::time_point now = now_();
    const std::lock_guard guard(mutex_);
    dropExpired(now);
    auto found = byAddress_.find(address);
    if (found == byAddress_.end()) {
        if (order_.size() >= policy_.maxAddresses && !order_.empty()) {
            byAddress_.erase(order_.front().address);
            order_.pop_front();
        }
        order_.push_back(Entry{std::string(address), 0, now});
        // The key is taken from the stored entry, not from the parameter, whose text may be gone
        // after the call.
        found = byAddress_.emplace(order_.back().address, std::prev(order_.end())).first;
    } else {
        // Splicing moves the node without copying it, so the map's iterator and key stay valid.
        order_.splice(order_.end(), order_, found->second);
    }
    Entry& entry = *found->second;
    entry.lastFailure = now;
    if (entry.failures < policy_.freeFailures + 64) ++entry.failures;  // the cap is long reached
    // The count moves past this value and stops at its cap, so the flag is set once until the
    // entry is dropped.
    return {delayAfter(entry.failures), entry.failures == policy_.freeFailures + 1};
}

std::size_t GuessLimit::addressesHeld() const {
    const std::lock_guard guard(mutex_);
    return order_.size();
}

GuessLimit& basicAuthGuessLimit() {
    static GuessLimit limit(GuessLimit::policyFromEnvironment());
    return limit;
}

}  // namespace nimb::access

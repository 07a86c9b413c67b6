/*
 * Checks how GuessLimit slows down repeated failed logins from one address. Each call of failed()
 * counts a failure and returns the delay to apply and whether throttling has just begun. The tests
 * inject a clock they move by hand, so windows expire without waiting, and use a small policy to
 * keep the sequences short. The last test builds policies from the environment instead.
 */
#include "base/prelude.hpp"

#include "access/guess_limit.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace nimb::access {
namespace {

using namespace std::chrono_literals;
using Clock = GuessLimit::Clock;

struct FakeClock {
    Clock::time_point now{};
    // The returned function reads this object through a captured pointer, so the FakeClock must
    // outlive the GuessLimit and must not move. That is why each test declares the clock first.
    std::function<Clock::time_point()> source() {
        return [this] { return now; };
    }
};

GuessLimit::Policy smallPolicy() {
    GuessLimit::Policy policy;
    policy.freeFailures = 3;
    policy.window = 60s;
    policy.firstDelay = 500ms;
    policy.maxDelay = 3s;
    policy.maxAddresses = 4;
    return policy;
}

// Records count failures at the current clock time. Some tests call it only for that effect and
// ignore the delays.
std::vector<Clock::duration> delaysOf(GuessLimit& limit, std::string_view address, int count) {
    std::vector<Clock::duration> delays;
    for (int i = 0; i < count; ++i) delays.push_back(limit.failed(address).delay);
    return delays;
}

TEST(GuessLimit, FreeFailuresThenDoublingUpToTheCap) {
    FakeClock clock;
    GuessLimit limit(smallPolicy(), clock.source());
    // Three failures are free, the fourth waits 500 ms, and each further one doubles that: 1 s, 2
    // s, then 4 s cut to the 3 s cap.
    const std::vector<Clock::duration> expected = {0s, 0s, 0s, 500ms, 1s, 2s, 3s, 3s};
    EXPECT_EQ(delaysOf(limit, "10.0.0.1", 8), expected);
    // Another address starts free.
    EXPECT_EQ(limit.failed("10.0.0.2").delay, Clock::duration::zero());
}

TEST(GuessLimit, WarnsOnceWhenAnAddressStartsToBeThrottled) {
    FakeClock clock;
    GuessLimit limit(smallPolicy(), clock.source());
    std::vector<bool> starts;
    for (int i = 0; i < 7; ++i) starts.push_back(limit.failed("10.0.0.1").startsThrottling);
    EXPECT_EQ(starts, (std::vector<bool>{false, false, false, true, false, false, false}));
}

TEST(GuessLimit, FailuresFurtherApartThanTheWindowStartOver) {
    FakeClock clock;
    GuessLimit limit(smallPolicy(), clock.source());
    delaysOf(limit, "10.0.0.1", 5);
    clock.now += 59s;  // still within the window of the last failure
    // This is the sixth failure in a row, so it continues the doubling: 500 ms, 1 s, 2 s.
    EXPECT_EQ(limit.failed("10.0.0.1").delay, 2s);
    // A gap of exactly the window, 60 s, already counts as expired, and the old entry is restarted
    // rather than joined by a second one.
    clock.now += 60s;
    EXPECT_EQ(limit.failed("10.0.0.1").delay, Clock::duration::zero());
    EXPECT_EQ(limit.addressesHeld(), 1u);
}

TEST(GuessLimit, AFloodOfAddressesKeepsTheTableBoundedAndDropsTheOldest) {
    FakeClock clock;
    GuessLimit limit(smallPolicy(), clock.source());
    delaysOf(limit, "10.0.0.1", 3);  // its next failure would be delayed
    delaysOf(limit, "10.0.0.2", 3);
    clock.now += 1s;
    limit.failed("10.0.0.2");  // now the most recent
    for (int i = 0; i < 1000; ++i) {
        if (i == 500) limit.failed("10.0.0.2");  // an address that keeps failing stays
        limit.failed("192.168.0." + std::to_string(i));
        ASSERT_LE(limit.addressesHeld(), 4u);
    }
    // With its three earlier failures still counted this would be the fourth and cost 500 ms, so
    // zero shows that the entry was dropped.
    EXPECT_EQ(limit.failed("10.0.0.1").delay, Clock::duration::zero());  // forgotten
}

TEST(GuessLimit, EnvironmentScalesTheSeconds) {
    ::setenv("NIMB_AUTH_SECOND_MS", "2000", 1);
    // At 2000 ms per second each duration comes out twice the standard one. The value "0" is
    // refused and leaves the standard first delay.
    const GuessLimit::Policy scaled = GuessLimit::policyFromEnvironment();
    ::setenv("NIMB_AUTH_SECOND_MS", "0", 1);
    const GuessLimit::Policy refused = GuessLimit::policyFromEnvironment();
    ::unsetenv("NIMB_AUTH_SECOND_MS");
    const GuessLimit::Policy standard = GuessLimit::policyFromEnvironment();
    EXPECT_EQ(scaled.firstDelay, 2 * standard.firstDelay);
    EXPECT_EQ(scaled.maxDelay, 2 * standard.maxDelay);
    EXPECT_EQ(scaled.window, 2 * standard.window);
    EXPECT_EQ(refused.firstDelay, standard.firstDelay);
}

}  // namespace
}  // namespace nimb::access

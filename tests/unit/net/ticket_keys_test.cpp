/*
 * Walks TicketKeys through hours by passing explicit time points instead of sleeping. A key from
 * issuing() is kept by name and offered to accepting() later, which finds the current key or the
 * one before it and sets renew for the older of the two.
 */
#include "base/prelude.hpp"

#include <gtest/gtest.h>

#include "net/ticket_keys.hpp"

namespace nimb::net {
namespace {

using std::chrono::hours;

TEST(TicketKeys, RotateEachPeriodAndAcceptTheLastKeyOnceMore) {
    const auto start = TicketKeys::Clock::time_point{};
    TicketKeys keys(hours(12), start);
    const TicketKeys::Key first = keys.issuing(start + hours(1));
    EXPECT_EQ(keys.issuing(start + hours(11)).name, first.name);

    // Starts as the opposite of the expected answer, so the check below proves that accepting()
    // wrote it.
    bool renew = true;
    ASSERT_TRUE(keys.accepting(first.name, renew, start + hours(11)));
    EXPECT_FALSE(renew);

    const TicketKeys::Key second = keys.issuing(start + hours(13));
    EXPECT_NE(second.name, first.name);
    EXPECT_NE(second.cipher, first.cipher);
    const auto old = keys.accepting(first.name, renew, start + hours(14));
    ASSERT_TRUE(old);
    EXPECT_EQ(old->mac, first.mac);
    EXPECT_TRUE(renew);  // a new ticket replaces it

    // Two rotations on, the first key is gone.
    keys.issuing(start + hours(26));
    EXPECT_FALSE(keys.accepting(first.name, renew, start + hours(26)));
    EXPECT_TRUE(keys.accepting(second.name, renew, start + hours(26)));
}

TEST(TicketKeys, AfterTwoIdlePeriodsNoOldKeyIsAccepted) {
    const auto start = TicketKeys::Clock::time_point{};
    TicketKeys keys(hours(12), start);
    const TicketKeys::Key first = keys.issuing(start);
    bool renew = false;
    // No issuing() call comes first, so accepting() itself has to notice that 25 hours exceed two
    // periods of 12.
    EXPECT_FALSE(keys.accepting(first.name, renew, start + hours(25)));
    const std::array<unsigned char, 16> unknown{};
    EXPECT_FALSE(keys.accepting(unknown, renew, start + hours(25)));
}

}  // namespace
}  // namespace nimb::net

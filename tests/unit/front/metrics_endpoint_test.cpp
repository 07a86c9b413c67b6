/*
 * Checks that loopback addresses may read metrics even with an empty allow list, while others must
 * equal a listed address or fall inside a listed range.
 */
#include "base/prelude.hpp"

#include <gtest/gtest.h>

#include "front/metrics_endpoint.hpp"

namespace nimb::front {
namespace {

TEST(MetricsEndpoint, LoopbackAlwaysOthersOnlyWhenAllowed) {
    const struct {
        const char* allow;
        const char* address;
        bool admitted;
    } cases[] = {
        {"", "127.0.0.1", true},
        {"", "127.9.8.7", true},
        {"", "::1", true},
        {"", "::ffff:127.0.0.1", true},
        {"", "10.0.0.5", false},
        {"10.0.0.5", "10.0.0.5", true},
        {"10.0.0.5", "10.0.0.6", false},
        {"10.0.0.1-10.0.0.9,192.168.1.1", "10.0.0.6", true},
        {"10.0.0.1-10.0.0.9,192.168.1.1", "192.168.1.1", true},
        {"10.0.0.1-10.0.0.9,192.168.1.1", "192.168.1.2", false},
    };
    for (const auto& c : cases) {
        // The settings outlive this call and mayReadMetrics takes no list of its own, so the order
        // matters.
        configureMetrics(true, c.allow);
        EXPECT_EQ(mayReadMetrics(c.address), c.admitted) << c.allow << " " << c.address;
    }
    // Keeps the last row's list from reaching later tests.
    configureMetrics(false, "");
}

}  // namespace
}  // namespace nimb::front

#pragma once
#include "base/prelude.hpp"

#include <string>
#include <string_view>

#include "net/handler.hpp"

namespace nimb::front {

// Turns /metrics and counting on or off, and sets who besides loopback clients may read it
// (`allow`: a checked address list as --allow takes, without "not(...)").
void configureMetrics(bool enabled, const std::string& allow);

// Whether a client at `address` may read /metrics: loopback, or named by metrics.allow.
bool mayReadMetrics(std::string_view address);

// GET /metrics: the Prometheus text format; 404 while metrics are off, 403 for a client
// that is neither on loopback nor allowed.
net::Task<void> metricsEndpoint(net::ResponseWriter& writer, net::Request& request,
                                const net::Params&);

// The gauges read from elsewhere at each scrape: pool queues, the preview cache.
void registerServerGauges();

}  // namespace nimb::front

#pragma once
#include "base/prelude.hpp"

#include <functional>
#include <string>

// The Prometheus text format of what is counted, plus values read at scrape time.
namespace nimb::metrics {

// A gauge read at each scrape, e.g. a queue's length. `labels` is empty or a label set
// such as `pool="blocking"`; one family may have several. Registered during start-up.
void addGauge(std::string family, std::string help, std::string labels,
              std::function<double()> read);

// The whole exposition: counters, registered gauges, the process and the build.
std::string exposition();

}  // namespace nimb::metrics

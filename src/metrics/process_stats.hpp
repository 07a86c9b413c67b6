#pragma once
#include "base/prelude.hpp"

#include <cstdint>
#include <optional>

namespace nimb::metrics {

struct ProcessStats {
    double cpuSeconds = 0;  // user + system
    std::uint64_t residentBytes = 0;
    std::uint64_t openDescriptors = 0;
    double startTimeSeconds = 0;  // since the Unix epoch
};

// This process as /proc sees it; nothing when /proc cannot be read.
std::optional<ProcessStats> readProcessStats();

}  // namespace nimb::metrics

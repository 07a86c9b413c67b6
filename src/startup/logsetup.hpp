#pragma once
#include "base/prelude.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace nimb::startup {

// Where records go: the console and the operations log take debug, trace and info; the
// debug log takes warn, error and critical. Both files roll by size.
struct LogConfig {
    std::string opsLogPath;    // "<log>/ops.log"; empty when the setting is empty
    std::string debugLogPath;  // "<home>/.zelk/debug.log"
    std::uint64_t rollBytes = 1024000;
    std::size_t maxRolled = 100;
    bool json = false;  // the console and the operations log as JSON lines
};

inline constexpr std::uint64_t defaultRollBytes = 1024000;

// The configuration for the current settings. The environment variable
// NIMB_TEST_LOG_ROLL_BYTES lowers the roll size, for tests only.
LogConfig makeLogConfig();

// Builds the logger of `config` and makes it the process's logger; on failure answers
// false with the reason, and the previous logger stays. Called again (a reload), it
// sends later records to the outputs of the new `config`; none is lost.
bool installLogger(const LogConfig& config, std::string& reason);

}  // namespace nimb::startup

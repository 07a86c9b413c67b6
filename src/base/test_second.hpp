#pragma once
#include "base/prelude.hpp"

#include <chrono>

namespace nimb::base {

// How long one second of a timing family lasts: a second, unless the environment variable
// `variable` holds a whole number of milliseconds from 1 (tests use it to run deadlines,
// pauses and passes quickly; the configuration keys stay in whole seconds).
std::chrono::milliseconds secondFromEnvironment(const char* variable);

}  // namespace nimb::base

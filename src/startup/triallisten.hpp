#pragma once
#include "base/prelude.hpp"

#include <cstdint>

namespace nimb::startup {

// Opens and at once closes an IPv4 listener on every local address at `port`, so that a
// port that is taken, not permitted or out of range is reported before anything starts.
bool trialListen(std::uint64_t port);

}  // namespace nimb::startup

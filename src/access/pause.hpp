#pragma once
#include "base/prelude.hpp"

#include <chrono>

#include "net/task.hpp"

namespace nimb::access {

// Resumes after `delay` on a timer of the calling coroutine's executor: no thread waits.
net::Task<void> pauseFor(std::chrono::steady_clock::duration delay);

}  // namespace nimb::access

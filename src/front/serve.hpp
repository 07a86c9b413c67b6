#pragma once
#include "base/prelude.hpp"

namespace nimb::front {

// Builds the route table and the front filter, then serves on the configured port until
// the process is asked to stop. Returns the process exit status; failures print their line.
int serve();

}  // namespace nimb::front

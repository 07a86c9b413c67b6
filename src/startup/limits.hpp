#pragma once
#include "base/prelude.hpp"

namespace nimb::startup {

// Raises the soft limit of open descriptors to the hard limit: every client connection
// and every file it reads holds one. Failure leaves the limit as it was.
void raiseOpenFileLimit();

}  // namespace nimb::startup

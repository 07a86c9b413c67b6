#pragma once
#include "base/prelude.hpp"

#include <ostream>

namespace nimb::startup {

// The console banner: program, settings and the addresses at which the server is reached.
void printBanner(std::ostream& out);

}  // namespace nimb::startup

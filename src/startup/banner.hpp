#pragma once
#include "base/prelude.hpp"

#include <ostream>

namespace nimb::startup {

// The console banner: program, settings and the addresses at which the server is reached
// (the WebDAV ones as noteWebdavSites found them).
void printBanner(std::ostream& out);

// Finds the WebDAV addresses once, for the banner and the page.
void noteWebdavSites();

}  // namespace nimb::startup

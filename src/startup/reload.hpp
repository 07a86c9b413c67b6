#pragma once
#include "base/prelude.hpp"

#include <ostream>
#include <string>
#include <vector>

#include "base/defs.hpp"

// Reading the configuration file again while serving (SIGHUP). Some keys take effect at
// once; the others need a restart, and a change to one is only reported.
namespace nimb::startup {

// Called by the command line: what it set, before the file (a key removed from the file
// falls back to it), and then what start-up ended with (what restart-only keys are
// compared with).
void keepCommandLineState();
void keepStartupState();

// The restart-only keys whose values differ between `running` and `next`.
std::vector<std::string> restartOnlyChanges(const Settings& running, const Settings& next);

// Reads the file again over the command line's state. When it can be read, puts its rules,
// address lists and reloadable settings in force, the logger's outputs included, and
// answers true; otherwise keeps everything and answers false. Reasons and passed-over
// values go to the debug log.
bool reloadConfiguration();

}  // namespace nimb::startup

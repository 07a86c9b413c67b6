#pragma once
#include "base/prelude.hpp"

#include <string>
#include <system_error>

namespace nimb::homedir {

// The user's home directory: HOME; else HOMEDRIVE followed by HOMEPATH; else USERPROFILE.
// A found directory is kept for the life of the process; a failure is not.
std::string Dir(std::error_code& ec);

// The home directory as an absolute path, for files the program keeps there: HOME when it
// is absolute, else the home of the effective user's account entry when that is absolute;
// "" when neither is. Looked up afresh on every call.
std::string absoluteDir();

// The error when none of the variables is set.
const std::error_category& homedirCategory();

// Forgets the kept directory (tests only).
void resetCache();

}  // namespace nimb::homedir

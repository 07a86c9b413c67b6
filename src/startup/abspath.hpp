#pragma once
#include "base/prelude.hpp"

#include <string>
#include <string_view>
#include <system_error>

namespace nimb::startup {

// Lexical clean-up of a slash path: one slash between elements, no "." elements, ".."
// folded into its parent, no trailing slash except for the root; "" becomes ".".
std::string cleanPath(std::string_view path);

// The cleaned absolute form of `path`; relative paths are taken from the working
// directory. Fails only when the working directory cannot be found.
std::string absolutePath(std::string_view path, std::error_code& error);

}  // namespace nimb::startup

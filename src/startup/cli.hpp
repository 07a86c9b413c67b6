#pragma once
#include "base/prelude.hpp"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>

namespace nimb::startup {

// Reads the command line into the settings, the address lists and the access rules,
// then tries the port. Answers the exit status when start-up must end here (help,
// version, or a failure already reported on `err`), nothing when start-up goes on.
std::optional<int> parseCommandLine(int argc, const char* const* argv, std::ostream& err);

// parseCommandLine on standard error; ends the process when it answers a status.
void parseCLI(int argc, char** argv);

// An unsigned integer in decimal, "0x" hexadecimal or leading-zero octal form, with
// nothing before or after it.
std::optional<std::uint64_t> parsePort(std::string_view text);

}  // namespace nimb::startup

#pragma once
#include "base/prelude.hpp"

#include <string>
#include <string_view>

// Small text operations shared by the command line, the configuration file and the rules.
namespace nimb {

// Space, tab, line feed, carriage return, vertical tab, form feed.
bool isBlank(char c);

std::string_view trimBlanks(std::string_view text);

// Removes every space character (U+0020), wherever it stands.
std::string withoutSpaces(std::string_view text);

// Lower-cases the ASCII letters only; other bytes stay as they are.
std::string lowerAscii(std::string_view text);

}  // namespace nimb

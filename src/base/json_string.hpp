#pragma once
#include "base/prelude.hpp"

#include <string>
#include <string_view>

namespace nimb {

// Appends `text` as a JSON string: quotes, the quote, the backslash and control characters
// escaped, valid UTF-8 as it is, and each byte that is not part of valid UTF-8 written as
// U+FFFD, so that a document holding outside names (a file named with bytes of another
// encoding) always parses.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace nimb

#pragma once
#include "base/prelude.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace nimb::wildcard {

// Decodes UTF-8 into code points; a byte that starts no well-formed sequence becomes U+FFFD.
std::u32string stringToRuneSlice(std::string_view text);

// True when the whole text matches the whole pattern ('*' any run, '?' one code point).
bool WildcardPatternMatch(std::string_view text, std::string_view pattern);

}  // namespace nimb::wildcard

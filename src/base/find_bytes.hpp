#pragma once
#include "base/prelude.hpp"

#include <cstddef>
#include <string_view>

namespace nimb {

// The first place of `needle` in `text`, or npos; the same answer as text.find(needle).
// Made for a long text and a needle that rarely occurs, as a form's delimiter in a file's
// bytes: where the processor has AVX2 it tests 32 places at once for the needle's first and
// last bytes and compares only where both fit, several times faster than memmem there.
std::size_t findBytes(std::string_view text, std::string_view needle);

}  // namespace nimb

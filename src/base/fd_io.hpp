#pragma once
#include "base/prelude.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <system_error>

// Whole reads and writes on a descriptor, resumed when a signal interrupts them.
namespace nimb {

// Writes all of `data`; the first failure ends it. A descriptor that takes no bytes at all
// fails with io_error rather than being retried forever.
std::error_code writeAll(int fd, std::span<const char> data);

// Reads from the descriptor's position to the end of the file, but at most `limit` bytes,
// into `out` (replaced). A caller that must refuse larger files asks for one byte more
// than it accepts and looks at the size.
std::error_code readUpTo(int fd, std::size_t limit, std::string& out);

}  // namespace nimb

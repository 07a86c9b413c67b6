#pragma once
#include "base/prelude.hpp"

#include <string_view>

namespace nimb::access {

// What a request method needs of the caller's mask on the top-level folder it acts on.
// One table for every surface: the front door's routes and WebDAV.
enum class Right { none, read, write, remove };

// GET, HEAD, PROPFIND and COPY (its source) read; PUT, POST, MKCOL, PROPPATCH, LOCK and
// MOVE (its source) write; DELETE removes; anything else (OPTIONS, UNLOCK, methods no
// route serves) needs nothing here. COPY and MOVE also need write on their destination.
Right rightNeeded(std::string_view method);

// Whether a mask ("", "R", "RW", "RWD") grants the right.
bool grants(std::string_view mask, Right right);

// Whether the method also writes at a destination it names (COPY and MOVE).
bool writesDestination(std::string_view method);

}  // namespace nimb::access

#pragma once
#include "base/prelude.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "net/http.hpp"

// What every API handler asks about its request.
namespace nimb::api {

// A form field that names a path, unescaped once more (the client escapes each segment)
// and cleaned.
net::Task<std::string> clientPathField(net::Request& request, std::string_view field);

// The place on disk of a cleaned client path; nullopt when it holds a NUL byte, which
// would make the system calls act on a shorter name than the one asked for.
std::optional<std::string> diskPathOf(std::string_view cleanPath);

// Whether symbolic links take `diskPath` out of the top-level folder of the share it
// starts in (out of the share, for the root itself) while the operator has not allowed
// that (links.outside). Such a path is absent for reads and refused for changes; links
// that stay inside their folder work as their targets, under that folder's masks.
bool leavesItsTopFolder(const std::string& diskPath);

}  // namespace nimb::api

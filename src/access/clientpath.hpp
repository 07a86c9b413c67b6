#pragma once
#include "base/prelude.hpp"

#include <string>
#include <string_view>

#include "net/http.hpp"

namespace nimb::access {

// The rooted, normalised form of a path a client names inside the share: no empty,
// "." or ".." segments, never above the root, no trailing slash. "/" is the only separator
// here. The engine's cleanRootedPath with FolderSlash::drop.
std::string cleanClientPath(std::string_view path);

// A form field that names a path, unescaped once more (the client escapes each segment)
// and cleaned.
net::Task<std::string> clientPathField(net::Request& request, std::string_view field);

// First segment of a path, or "/" for the root: the unit access masks are decided on.
std::string getTopPath(std::string_view path);

// getTopPath(cleanClientPath(path)) without building the cleaned path: the front door
// asks this of every request.
std::string topDirectoryOf(std::string_view path);

// The folder a "/downloaddir/..." path names, as the client wrote it: the path after its
// first 12 characters, without a final ".zip".
std::string_view downloadDirFolder(std::string_view path);

// A cleaned client path joined below the shared directory `root`.
std::string underRoot(std::string_view root, std::string_view cleanPath);

// A name that stays inside its folder: not empty, not "." or "..", no "/" (and no NUL,
// which would cut the name short at the system call).
bool isPlainName(std::string_view name);

// The JSON error answer {"error":"<message>"}.
net::Task<void> responseError(net::ResponseWriter& writer, net::Request& request, unsigned status,
                              std::string_view message);

}  // namespace nimb::access

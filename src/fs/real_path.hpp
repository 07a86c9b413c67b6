#pragma once
#include "base/prelude.hpp"

#include <string>
#include <string_view>

// Where a path really leads once its symbolic links are followed: the test behind the
// rule that links may not lead clients out of the share.
namespace nimb::fs {

// `path` (absolute) with every symbolic link, "." and ".." resolved. A path that does not
// exist yet (a folder or file about to be made) is judged by its nearest existing ancestor,
// resolved, with the rest appended as written.
std::string resolvedPath(const std::string& path);

// Whether `realPath` is `realRoot` or lies below it (both resolved).
bool isWithin(std::string_view realRoot, std::string_view realPath);

// Where links may lead a path that names `relative` below the root (as written, without
// resolving it): inside the top-level folder it starts in, so that the access masks of
// that folder hold for whatever it reaches; the root itself for the root.
std::string linkBoundary(std::string_view realRoot, std::string_view relative);

}  // namespace nimb::fs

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

}  // namespace nimb::fs

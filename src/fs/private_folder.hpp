#pragma once
#include "base/prelude.hpp"

#include <string>
#include <system_error>

#include "base/unique_fd.hpp"

// Folders of ours that nobody else may enter or plant links in: previews, upload state.
namespace nimb::fs {

// Opens the folder `name` in the open folder `parentFd` (AT_FDCWD: `name` is a path, its
// last segment judged), made 0700 when missing. Refused (permission_denied) when that last
// segment is a symbolic link or not a folder, or the folder belongs to someone else; our
// own folder that others may enter is closed to them.
UniqueFd openPrivateFolder(int parentFd, const std::string& name, std::error_code& ec);

// The same by path, for callers that only need it prepared.
std::error_code preparePrivateFolder(const std::string& path);

}  // namespace nimb::fs

#pragma once
#include "base/prelude.hpp"

#include <functional>
#include <string_view>
#include <system_error>

namespace nimb::fs {

// An entry's type as the folder itself records it, without a stat: file systems that do not
// record types give `unknown`, and a symbolic link is described as a link.
enum class EntryType { folder, file, symlink, other, unknown };

using FolderEntryVisitor = std::function<void(std::string_view name, EntryType type)>;

// Calls `visit` for every entry of the open folder `folderFd` but "." and "..", in the
// order the folder gives them. Reads on from the descriptor's position, so a descriptor
// serves one complete read.
std::error_code readFolder(int folderFd, const FolderEntryVisitor& visit);

}  // namespace nimb::fs

#pragma once
#include "base/prelude.hpp"

#include <string>
#include <string_view>
#include <system_error>

#include "base/unique_fd.hpp"

// The server's private state folder: what must outlast a restart (partial uploads, the
// properties that do not fit with their files). Outside the share, kept across reboots
// (unlike the temporary folder), entered by the server's user only.
namespace nimb::fs {

// The setting upload.state when set; else $XDG_STATE_HOME/nimb (when absolute), else
// ~/.local/state/nimb; "" when there is no home either.
std::string stateFolderPath(const std::string& setting);

// Opens the folder `name` in the state folder `path`, both made 0700 when missing
// (missing parents too) and refused when a link stands in their place or they belong to
// someone else (see openPrivateFolder).
UniqueFd openStateSubfolder(const std::string& path, const std::string& name, std::error_code& ec);

// Whether the open folder `folderFd` is the folder `rootFd` or lies below it, judged on
// the folders themselves (device and inode up to "/"), whatever links the paths hold.
bool liesWithin(int folderFd, int rootFd);

}  // namespace nimb::fs

#pragma once
#include "base/prelude.hpp"

#include <string>
#include <system_error>

#include "base/unique_fd.hpp"

// The private folder where partial uploads wait: outside the share, kept across reboots
// (unlike the temporary folder), entered by the server's user only.
namespace nimb::tus {

// The setting upload.state when set; else $XDG_STATE_HOME/nimb (when absolute), else
// ~/.local/state/nimb; "" when there is no home either.
std::string stateFolderPath(const std::string& setting);

// Opens the "uploads" folder in the state folder `path`, both made 0700 when missing
// (missing parents too) and refused when a link stands in their place or they belong to
// someone else (see fs::openPrivateFolder).
UniqueFd openUploadsFolder(const std::string& path, std::error_code& ec);

// Whether the open folder `folderFd` is the folder `rootFd` or lies below it, judged on
// the folders themselves (device and inode up to "/"), whatever links the paths hold.
bool liesWithin(int folderFd, int rootFd);

}  // namespace nimb::tus

#pragma once
#include "base/prelude.hpp"

#include <string>
#include <system_error>

#include "base/unique_fd.hpp"
#include "fs/state_folder.hpp"

// Where partial uploads wait: the "uploads" folder of the server's private state folder.
namespace nimb::tus {

using fs::liesWithin;
using fs::stateFolderPath;

// Opens the "uploads" folder in the state folder `path` (see fs::openStateSubfolder).
UniqueFd openUploadsFolder(const std::string& path, std::error_code& ec);

}  // namespace nimb::tus

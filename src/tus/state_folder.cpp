/*
 * Opens the "uploads" subfolder, leaving work and errors to fs::openStateSubfolder.
 */
#include "tus/state_folder.hpp"

namespace nimb::tus {

UniqueFd openUploadsFolder(const std::string& path, std::error_code& ec) {
    return fs::openStateSubfolder(path, "uploads", ec);
}

}  // namespace nimb::tus

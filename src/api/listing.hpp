#pragma once
#include "base/prelude.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "fs/dir_entries.hpp"
#include "net/handler.hpp"
#include "share/share.hpp"

namespace nimb::api {

// The listing document of one folder: the caller's mask of the folder, then every entry
// the caller has a mask on, each with its icon, its mask and the guest's mask.
struct ListingInput {
    std::string user;
    std::string cleanPath;   // the listed folder, as a cleaned client path
    std::string folderPath;  // the same folder on disk
    std::string sharedRoot;  // the shared directory
    bool previews = false;
};

// GET /files: the folder named by the form field "filepath".
net::Task<void> listfile(const share::Share& share, net::ResponseWriter& writer, net::Request& request, const net::Params&);

}  // namespace nimb::api

/*
 * Settles the preview folder's path once and hands out the same string from then on.
 */
#include "imagepreview/preview_folder.hpp"

#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/unique_fd.hpp"

namespace nimb::imagepreview {

const std::string& previewFolder() {
    // Initialised once even when threads arrive together. A refusal is kept too, so the folder is
    // not tried again.
    static const std::string folder = [] {
        std::error_code ec;
        std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
        if (ec) temp = "/tmp";
        std::string path = (temp / ("nimb-previews-" + std::to_string(::geteuid()))).string();
        return preparePrivateFolder(path) ? std::string() : path;
    }();
    return folder;
}

}  // namespace nimb::imagepreview

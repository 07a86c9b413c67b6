#include "imagepreview/preview_folder.hpp"

#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/unique_fd.hpp"

namespace nimb::imagepreview {

std::error_code preparePrivateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return {errno, std::generic_category()};
    // O_NOFOLLOW: a link planted under our name is refused, not followed.
    UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            return std::make_error_code(std::errc::permission_denied);
        return {errno, std::generic_category()};
    }
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0) return {errno, std::generic_category()};
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return std::make_error_code(std::errc::permission_denied);
    if ((st.st_mode & 077) != 0 && ::fchmod(folder.get(), 0700) != 0)
        return {errno, std::generic_category()};
    return {};
}

const std::string& previewFolder() {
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

/*
 * Makes a folder when it is missing, opens it without following a link in its last segment, then
 * checks and tightens it through the open descriptor. Working on the descriptor rather than the
 * name means that a rename in between cannot swap the folder being judged.
 */
#include "fs/private_folder.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/last_error.hpp"

namespace nimb::fs {

UniqueFd openPrivateFolder(int parentFd, const std::string& name, std::error_code& ec) {
    // A name already taken is no failure yet: what it stands for is judged once opened.
    if (::mkdirat(parentFd, name.c_str(), 0700) != 0 && errno != EEXIST) {
        ec = lastError();
        return {};
    }
    // O_NOFOLLOW: a link planted under our name is refused, not followed.
    UniqueFd folder(
        ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
        ec = errno == ELOOP || errno == ENOTDIR ? std::make_error_code(std::errc::permission_denied)
                                                : lastError();
        return {};
    }
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0) {
        ec = lastError();
        return {};
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        ec = std::make_error_code(std::errc::permission_denied);
        return {};
    }
    // A mode of 0755 leaves 055 under the mask and is cut to 0700; 0700 leaves 0 and skips the
    // call.
    if ((st.st_mode & 077) != 0 && ::fchmod(folder.get(), 0700) != 0) {
        ec = lastError();
        return {};
    }
    ec.clear();
    return folder;
}

std::error_code preparePrivateFolder(const std::string& path) {
    std::error_code ec;
    openPrivateFolder(AT_FDCWD, path, ec);
    return ec;
}

}  // namespace nimb::fs
